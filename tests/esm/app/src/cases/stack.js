import { where } from '../cjs/where.cjs';
const here = new Error('here').stack.split('\n')[1].trim();
console.log('esm frame:', here);
console.log('cjs frame:', where());
