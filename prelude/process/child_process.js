// ---------------------------------------------------------------------------
// Child processes. Packaged scripts were written for a machine with `node`
// on its search path; here a program or shell command that names the
// runtime names this executable instead, and a child that runs this
// executable itself carries the self-spawn mark in its environment
// (RUR_EXECPATH = this executable), so that it runs the script it was given.
// No other child gets the mark: whatever it starts (a shell, make, a hook)
// would hand it to every later start of this executable, which would then
// take its first argument for a script.  A start whose first argument is a
// runtime option (-e, -p, --version) gets a plain runtime instead, as the
// runtime's own command line reads such a start.  A program of the
// snapshot (a platform binary that a package ships) runs from a disk copy
// (process/program_copies.js, a late section).
// ---------------------------------------------------------------------------
// The rewriting is a late section, compiled when a script first loads
// child_process or replaces the process with another program.
//
// Takes from process/first.js: INVOKE_NODEJS, ancestor, fs,
//   insideSnapshot, lateSection, path, runState, whenBuiltinLoaded
// Takes from snapshot/mountpoints.js: cloneArgs
// Takes from overlay/extraction.js: sharedCopies
// Gives: nothing
function childProcessCalls() {
  return lateSection('process/child_process_calls.js', () => ({
    ARGV0: runState.argv0, EXECPATH: runState.execPath, INVOKE_NODEJS, ancestor, cloneArgs, insideSnapshot,
    entrypoint: () => runState.entrypoint,
    programStart: (name, plainAsked) => lateSection('process/program_copies.js', () => ({
      fs, path, sharedCopies,
    })).programStart(name, plainAsked),
  }));
}

// Replacing this process with another program (process.execve(program,
// argv, env)) is marked and rewritten as a child would be.
ancestor.execve = process.execve;
process.execve = function execve(program, args, env) {
  return Reflect.apply(childProcessCalls().execve, this, arguments);
};

whenBuiltinLoaded('child_process', (exports) => childProcessCalls().install(exports));
