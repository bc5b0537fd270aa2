export * from './a.js';
export { b } from './b.cjs';
export * as ns from './c.mjs';
