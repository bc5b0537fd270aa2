import helper from 'cjs-pkg/lib/helper.mjs';
import legacy from '../legacy.cjs';
console.log('mjs in a commonjs package:', helper);
console.log('cjs in a module package:', legacy);
