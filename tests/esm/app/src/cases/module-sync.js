import { createRequire } from 'node:module';
import viaImport from 'sync-pkg';
const require = createRequire(import.meta.url);
console.log('import:', viaImport);
const viaRequire = require('sync-pkg');
console.log('require:', viaRequire.default ?? viaRequire, viaRequire === viaImport);
