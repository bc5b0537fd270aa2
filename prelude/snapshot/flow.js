// Flow helpers shared by every operation that has a synchronous and a
// callback form.  One code path serves both: helpers take an optional last
// callback, and rethrow stands in for it in the synchronous form, so that
// "return cb(error)" throws and "return cb(null, value)" returns the value.
//
// Gives: deferredCallback, isSynchronous, rethrow

function asap(cb) {
  process.nextTick(cb);
}

// A callback wrapped here never runs before its operation has returned: an
// outcome known at once waits for the next tick (in the order of the
// operations' calls), an outcome of real input or output runs as it comes.
function dezalgo(cb) {
  if (!cb) return cb;
  let sync = true;
  asap(() => { sync = false; });
  return function dezalgoed(...args) {
    if (sync) {
      asap(() => cb.apply(undefined, args));
    } else {
      cb.apply(undefined, args);
    }
  };
}

function rethrow(error, arg) {
  if (error) throw error;
  return arg;
}

function maybeCallback(args) {
  const last = args[args.length - 1];
  return typeof last === 'function' ? last : rethrow;
}

// The callback of a callback-form call, wrapped so that it never runs early.
function deferredCallback(args) {
  return dezalgo(maybeCallback(args));
}

function isSynchronous(cb) {
  return cb === rethrow;
}
