// One name both imported and required by the same CommonJS script: each
// resolves with its own conditions (import: esm.mjs, require: cjs.cjs),
// whatever the order in which the script names them.
import('dual').then((imported) => {
  console.log('import dual from cjs:', imported.default);
  console.log('require dual from cjs:', require('dual'));
});
