const plain = await import('../data/lazy.js');
const withQuery = await import('../data/lazy.js?v=2');
console.log('query gives another instance:', plain !== withQuery);
console.log('query url:', withQuery.url);
