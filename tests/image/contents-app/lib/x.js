// SOURCE-MARK-71c9e2: this comment is in no code cache, only in the text.
exports.greet = function greet() {
  const weight = [3, 1, 4].reduce((sum, n) => sum * 7919 + n, 0);
  return `hello ${weight}`;
};
