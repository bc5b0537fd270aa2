exports.kind = 'cjs entry';
exports.hello = () => 'hello (cjs)';
