import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
const self = require('esm-app');
console.log(self.kind, self.hello(), require.resolve('esm-app').split('/').slice(-2).join('/'));
