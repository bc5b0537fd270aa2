import { a, log } from '../cycle/a.js';
import { seenA } from '../cycle/b.js';
console.log('cycle:', a, log.join(' | '), seenA());
