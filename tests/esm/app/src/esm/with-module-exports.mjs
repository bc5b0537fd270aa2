const value = { replaced: 'the namespace' };
export { value as 'module.exports' };
