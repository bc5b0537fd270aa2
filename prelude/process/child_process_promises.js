// ---------------------------------------------------------------------------
// Promise forms. Replacing a function loses the marks with which
// `util.promisify` shapes the runtime's own promise forms; they are set again
// on the replacements: the promise forms of `exec` and `execFile`, and the
// promisify marks of the overlaid `fs.exists`, `fs.read` and `fs.write`.
// ---------------------------------------------------------------------------
{
  const childProcess = require('child_process');
  const fs = require('fs');
  const { promisify } = require('util');
  const { customPromisifyArgs } = require('internal/util');

  // The promise resolves with both outputs, or rejects with the runtime's
  // error carrying them; the child process object rides along as `child`.
  function customPromiseExecFunction(orig) {
    return (...args) => {
      let resolve;
      let reject;
      const promise = new Promise((onResolve, onReject) => {
        resolve = onResolve;
        reject = onReject;
      });
      promise.child = orig(...args, (error, stdout, stderr) => {
        if (error !== null) {
          error.stdout = stdout;
          error.stderr = stderr;
          reject(error);
        } else {
          resolve({ stdout, stderr });
        }
      });
      return promise;
    };
  }

  // Marks already present (a function the overlay left as the runtime's)
  // are fixed properties and stay as they are.
  function setMark(fn, key, value) {
    if (typeof fn !== 'function') return;
    if (Object.prototype.hasOwnProperty.call(fn, key)) return;
    Object.defineProperty(fn, key, { value });
  }

  setMark(childProcess.exec, promisify.custom,
    customPromiseExecFunction(childProcess.exec));
  setMark(childProcess.execFile, promisify.custom,
    customPromiseExecFunction(childProcess.execFile));

  // Like the runtime's own: a question that cannot be asked answers false.
  setMark(fs.exists, promisify.custom, function exists(path_) {
    return new Promise((resolve) => {
      try {
        fs.exists(path_, resolve);
      } catch (_) {
        resolve(false);
      }
    });
  });
  setMark(fs.read, customPromisifyArgs, ['bytesRead', 'buffer']);
  setMark(fs.write, customPromisifyArgs, ['bytesWritten', 'buffer']);
}
