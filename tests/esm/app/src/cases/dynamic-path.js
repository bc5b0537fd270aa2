const first = await import('../data/lazy.js');
const second = await import('./../data/lazy.js');
console.log('lazy:', first.value, first === second);
