module.exports = { kind: 'cjs syntax in a typeless package' };
