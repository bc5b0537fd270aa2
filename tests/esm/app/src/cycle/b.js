import { a } from './a.js';
export const log = ['b runs first'];
export const b = 'B';
export function seenA() { return a; }
