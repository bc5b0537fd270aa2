exports.alpha = 'a';
exports.beta = 'b';
module.exports.gamma = 'g';
