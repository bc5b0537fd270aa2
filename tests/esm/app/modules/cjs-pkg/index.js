module.exports = function greet(who) { return `hi ${who}`; };
module.exports.extra = 'extra';
