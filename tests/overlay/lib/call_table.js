'use strict';
// What the call-table suites share: a callback call as a promise, and the
// run of a table that prints each call's outcome as one JSON line
// ([name, {ok: shape}] or [name, failure]), in table order.

const callback = (fn, ...args) => new Promise((resolve, reject) => {
  fn(...args, (error, value) => (error ? reject(error) : resolve(value)));
});

async function runCalls(calls, shape, failure) {
  for (const [name, call] of calls) {
    let outcome;
    try {
      outcome = { ok: shape(await call()) };
    } catch (error) {
      outcome = failure(error);
    }
    console.log(JSON.stringify([name, outcome]));
  }
}

module.exports = { callback, runCalls };
