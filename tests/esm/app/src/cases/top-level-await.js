import { ready, order } from '../tla/slow.js';
console.log('after the awaiting module:', ready, order.join(' '));
const later = await new Promise((resolve) => setTimeout(() => resolve('resolved'), 5));
console.log('own await:', later);
