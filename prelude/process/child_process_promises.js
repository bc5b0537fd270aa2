// ---------------------------------------------------------------------------
// Promise forms of exec and execFile. Replacing the two functions lost the
// marks with which `util.promisify` finds the runtime's own promise forms;
// the replacements get forms of their own, made the runtime's way.
// ---------------------------------------------------------------------------
//
// Takes from process/first.js: promisify, whenBuiltinLoaded
// Gives: nothing
{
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

  // Fixed like the runtime's own: not enumerable, writable or configurable.
  whenBuiltinLoaded('child_process', (childProcess) => {
    for (const name of ['exec', 'execFile']) {
      Object.defineProperty(childProcess[name], promisify.custom, {
        value: customPromiseExecFunction(childProcess[name]),
      });
    }
  });
}
