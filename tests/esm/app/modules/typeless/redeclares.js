// No import or export: only the top-level const makes this a module.
const require = 'shadowed';
globalThis.redeclared = require;
