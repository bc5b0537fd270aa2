// Called from another module: the stack through it names both, with the
// positions of their text.
export function throwFromHere(reason) {
  const error = new Error(`thrown: ${reason}`);
  throw error;
}

export function callBack(fn) {
  return [1].map(() => fn())[0];
}
