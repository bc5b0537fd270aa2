module.exports = 'dual/feature: browser';
