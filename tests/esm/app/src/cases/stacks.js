// Whole stacks of errors met in modules (each stored with a code cache in
// an image): thrown by a module's function, and a module that does not
// parse, which the runtime's compiler reports, imported with room for one
// frame more than the default limit.  (Frames past the loader's import()
// are left out: the runtime reaches the import() of a module compiled from
// a code cache through a registration of its own, whose frames differ.)
import { callBack, throwFromHere } from '../esm/thrower.js';

function show(label, error) {
  console.log(`${label}:\n${error.stack}`);
}
try {
  callBack(() => throwFromHere('in a callback'));
} catch (error) {
  show('thrown', error);
}
Error.stackTraceLimit = 11;
try {
  await import('../broken/bad-limits.mjs');
} catch (error) {
  show('does not parse, 11 frames', error);
}
