import { createRequire } from 'node:module';
import dual from 'dual';
import feature from 'dual/feature';
const require = createRequire(import.meta.url);
console.log('import dual:', dual);
console.log('require dual:', require('dual'));
console.log('import dual/feature:', feature);
console.log('require dual/feature:', require('dual/feature'));
