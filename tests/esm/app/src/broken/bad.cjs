module.exports = {
  missing: 'a comma'
  other: true,
};
