import { local } from '../typeless-local/esm.js';
console.log('local typeless:', local);
