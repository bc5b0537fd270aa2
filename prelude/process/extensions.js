// What a packaged script can see of the snapshot on the process object:
// process.rur (mountpoints, the entrypoints, resolution against the
// entrypoint's folder) and process.versions.rur.  A plain-runtime start has
// neither, which is how a script tells where it runs.
//
// Takes from process/first.js: path, runState
// Takes from snapshot/mountpoints.js: cloneArgs, createMountpoint
// Gives: nothing

const RUR_VERSION = '5.5.2';

process.rur = {
  mount: createMountpoint,
  get entrypoint() { return runState.entrypoint; },
  defaultEntrypoint: DEFAULT_ENTRYPOINT,
  path: {
    resolve: function resolve() {
      const segments = cloneArgs(arguments);
      segments.unshift(path.dirname(runState.entrypoint));
      return path.resolve.apply(path, segments);
    },
  },
};

process.versions.rur = RUR_VERSION;
