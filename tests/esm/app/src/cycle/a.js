import { b, log } from './b.js';
log.push(`a sees ${b}`);
export const a = 'A';
export { log };
