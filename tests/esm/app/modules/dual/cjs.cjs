module.exports = 'dual: cjs.cjs';
