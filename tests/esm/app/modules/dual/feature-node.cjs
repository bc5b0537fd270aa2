module.exports = 'dual/feature: node default';
