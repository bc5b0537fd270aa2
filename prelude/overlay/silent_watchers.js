// Watchers of snapshot paths that never report anything, made as the
// runtime makes its own (overlay/watchers.js installs them). A late section.
//
// Takes from its caller: require, path, snapshotKind, missingCode,
//   pathLikeText, systemError

'use strict';

// The longest delay a timer takes; its turns do nothing.
const KEEP_ALIVE_DELAY = 2147483647;

function keepAlive(persistent) {
  const timer = setInterval(() => {}, KEEP_ALIVE_DELAY);
  if (!persistent) timer.unref();
  return timer;
}

// A watcher of the runtime's class that only ever ends, with the event its
// class ends with.
function silentWatcher(prototype, persistent, endEvent) {
  const EventEmitter = require('events');
  const watcher = Object.create(prototype);
  EventEmitter.call(watcher);
  let timer = keepAlive(persistent);
  Object.defineProperties(watcher, {
    close: {
      value: function close() {
        if (timer === null) return;
        clearInterval(timer);
        timer = null;
        process.nextTick(() => this.emit(endEvent));
      },
    },
    ref: { value: function ref() { if (timer !== null) timer.ref(); return this; } },
    unref: { value: function unref() { if (timer !== null) timer.unref(); return this; } },
  });
  return watcher;
}

function watchSnapshotPath(path_, options, listener) {
  if (typeof options === 'function') {
    listener = options;
    options = undefined;
  }
  const { getOptions } = require('internal/fs/utils');
  const settings = { ...getOptions(options) };
  if (snapshotKind(path_) === null && settings.throwIfNoEntry !== false) {
    throw systemError(missingCode(path_), 'watch', path_);
  }
  const { FSWatcher } = require('internal/fs/watchers');
  const watcher = silentWatcher(FSWatcher.prototype, settings.persistent !== false, 'close');
  if (listener) watcher.addListener('change', listener);
  const { signal } = settings;
  if (signal) {
    if (signal.aborted) {
      process.nextTick(() => watcher.close());
    } else {
      const onAbort = () => watcher.close();
      signal.addEventListener('abort', onAbort, { once: true });
      watcher.once('close', () => signal.removeEventListener('abort', onAbort));
    }
  }
  return watcher;
}

// Polling watchers of snapshot paths, by resolved path as the runtime
// keeps its own.
const snapshotStatWatchers = new Map();

function watchFileOfSnapshot(path_, options, listener) {
  if (options === null || typeof options !== 'object') {
    listener = options;
    options = null;
  }
  require('internal/validators').validateFunction(listener, 'listener');
  const file = path.resolve(pathLikeText(path_));
  let watcher = snapshotStatWatchers.get(file);
  if (watcher === undefined) {
    const { StatWatcher } = require('internal/fs/watchers');
    watcher = silentWatcher(StatWatcher.prototype, !options || options.persistent !== false, 'stop');
    snapshotStatWatchers.set(file, watcher);
  }
  watcher.addListener('change', listener);
  return watcher;
}

function unwatchFileOfSnapshot(path_, listener) {
  const file = path.resolve(pathLikeText(path_));
  const watcher = snapshotStatWatchers.get(file);
  if (watcher === undefined) return;
  if (typeof listener === 'function') watcher.removeListener('change', listener);
  else watcher.removeAllListeners('change');
  if (watcher.listenerCount('change') === 0) {
    watcher.close();
    snapshotStatWatchers.delete(file);
  }
}

// The promise form ends only when its signal aborts.
async function* watchSnapshotPathUntilAborted(path_, options) {
  if (snapshotKind(path_) === null) throw systemError(missingCode(path_), 'watch', path_);
  const { AbortError } = require('internal/errors');
  const signal = options && options.signal;
  if (signal && signal.aborted) throw new AbortError(undefined, { cause: signal.reason });
  const timer = keepAlive(!options || options.persistent !== false);
  try {
    await new Promise((resolve, reject) => {
      if (!signal) return;
      signal.addEventListener('abort', () => {
        reject(new AbortError(undefined, { cause: signal.reason }));
      }, { once: true });
    });
  } finally {
    clearInterval(timer);
  }
}

return {
  watchSnapshotPath,
  watchFileOfSnapshot,
  unwatchFileOfSnapshot,
  watchSnapshotPathUntilAborted,
};
