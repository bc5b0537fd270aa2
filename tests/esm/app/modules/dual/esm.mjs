export default 'dual: esm.mjs';
