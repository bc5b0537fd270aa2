import * as all from '../reexport/index.js';
console.log('re-exported:', Object.keys(all).sort().join(','), all.a, all.b, all.ns.c);
