// import() from a CommonJS script goes to the ES module loader.
import('../data/lazy.js').then((lazy) => {
  console.log('from cjs:', lazy.value, typeof require, __filename.split('/').pop());
});
