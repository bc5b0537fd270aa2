// A command-line program whose reader went away early
// (`larvix uglifyjs big.js | head -c 10`) gets EPIPE on its next write to
// standard output.  Unix tools end quietly there, by the default action of
// SIGPIPE; the runtime ignores that signal for the sake of its sockets, so
// the write error would surface as an unhandled 'error' event with a stack
// trace.  Here the process ends by SIGPIPE instead, unless the script
// listens for the stream's errors itself.  The streams are still made on
// first use: only their getters are wrapped.
//
// Takes from process/first.js: isMainThread
// Takes from overlay/extraction.js: removePrivateTemporaryFolder
// Gives: nothing
{
  const endByBrokenPipe = () => {
    // The signal's default action runs no exit listener.
    removePrivateTemporaryFolder();
    // Removing the last listener gives the signal back its default action.
    const noop = () => {};
    process.on('SIGPIPE', noop);
    process.removeListener('SIGPIPE', noop);
    process.kill(process.pid, 'SIGPIPE');
    // Still here (the signal is blocked): the status a shell would show.
    process.exit(128 + require('os').constants.signals.SIGPIPE);
  };

  const watchForBrokenPipe = (stream) => {
    stream.on('error', function onStandardStreamError(err) {
      if (stream.listenerCount('error') > 1) return;  // the script's own handler decides
      if (err && err.code === 'EPIPE') endByBrokenPipe();
      throw err;  // what the runtime does with an unhandled stream error
    });
  };

  const watchStandardStream = (name) => {
    const descriptor = Object.getOwnPropertyDescriptor(process, name);
    if (!descriptor || typeof descriptor.get !== 'function' || !descriptor.configurable) return;
    // The runtime makes a stream again after a preloaded start-up state was
    // saved, so each stream it hands out is watched once.
    const watched = new WeakSet();
    Object.defineProperty(process, name, {
      configurable: true,
      enumerable: descriptor.enumerable,
      get() {
        const stream = descriptor.get.call(this);
        if (!watched.has(stream)) {
          watched.add(stream);
          watchForBrokenPipe(stream);
        }
        return stream;
      },
    });
  };

  if (isMainThread) {
    watchStandardStream('stdout');
    watchStandardStream('stderr');
  }
}
