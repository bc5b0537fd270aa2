import named, { alpha, beta } from '../cjs/named.cjs';
import greet from 'cjs-pkg';
import * as namespace from 'cjs-pkg';
console.log('named exports:', alpha, beta, Object.keys(named).sort().join(','));
console.log('default of a function:', typeof greet, greet('you'));
console.log('namespace keys:', Object.keys(namespace).sort().join(','));
