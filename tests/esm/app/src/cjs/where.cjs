exports.where = function where() {
  return new Error('there').stack.split('\n')[1].trim();
};
