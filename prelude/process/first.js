'use strict';

// The start-up script's first section.  It takes the runtime modules that
// every later section uses (once, before any snapshot script can replace or
// wrap them), chooses the script this environment runs, and records the
// executable's own stat.  `ancestor` keeps the runtime's operations as they
// were before a section replaced them, each under its own name, set by the
// section that replaces it.
//
// Gives: INVOKE_NODEJS, Module, STORE_BLOB, STORE_CONTENT, STORE_FUNCTIONS,
//   STORE_LISTING, STORE_RESOLVED, STORE_STAT, Script, ancestor,
//   brotliDecompress, brotliDecompressSync, chooseEntrypoint, common,
//   createHash, forgetLateSections, forgetProcessFacts, fs, gunzip,
//   gunzipSync, inPreloadedState, insideSnapshot, internalBinding,
//   isMainThread, isPathLike, isRegExp, isRootPath, lateSection,
//   normalizePath, path, pathLikeText, promisify, refreshProcessFacts,
//   removeUplevels, runState, stripSnapshot, tmpdir, whenBuiltinLoaded

const { BuiltinModule, internalBinding } = require('internal/bootstrap/realm');
const fs = require('fs');
const { isRegExp } = require('util').types;
// The module class itself: the public 'module' adds source-map helpers to it
// when a script first asks for it, as in a stock start.
const { Module } = require('internal/modules/cjs/loader');
const path = require('path');
const { promisify } = require('util');
const { Script, compileFunction } = require('vm');
// Only a compressed payload needs zlib.
const {
  brotliDecompress,
  brotliDecompressSync,
  gunzip,
  gunzipSync,
} = DOCOMPRESS !== 0 ? require('zlib') : {};
const { isMainThread } = internalBinding('worker');

// Modules that only some runs use are taken in the step that first makes
// their exports, whoever asks for them, instead of at start: loading
// child_process and crypto (with net, streams and the rest they pull in)
// is a large part of a start, and os a small one.  No script can reach
// a module's exports before that step ends, so what is taken is still the
// runtime's own.
const builtinTakers = new Map();
function whenBuiltinLoaded(id, take) {
  const builtin = BuiltinModule.map.get(id);
  if (builtin.loaded) {
    take(builtin.exports);
    return;
  }
  let takers = builtinTakers.get(id);
  if (takers === undefined) {
    takers = [];
    builtinTakers.set(id, takers);
    const compile = builtin.compileForInternalLoader;
    builtin.compileForInternalLoader = function compileForInternalLoader() {
      const exports = Reflect.apply(compile, this, arguments);
      // A circular require sees the module still loading; the outer call
      // hands over the finished exports.
      if (this.loaded && builtinTakers.get(id) === takers) {
        builtinTakers.delete(id);
        delete this.compileForInternalLoader;
        for (const taker of takers) taker(exports);
      }
      return exports;
    };
  }
  takers.push(take);
}

// A function of a module taken late: the module's own, loaded at the first
// call if no script has loaded it yet.
function takenLate(id, name) {
  let taken = null;
  whenBuiltinLoaded(id, (exports) => { taken = exports[name]; });
  return function callTaken(...args) {
    if (taken === null) require(id);
    return Reflect.apply(taken, undefined, args);
  };
}

// Only the disk copies of native addons need a hash and the temporary folder.
const createHash = takenLate('crypto', 'createHash');
const tmpdir = takenLate('os', 'tmpdir');

// Late sections (marked "late" in sections.txt) hold code that few runs
// need.  The image maker writes their texts into the comment of
// lateSectionTexts() at the end of the start-up script (its format.h tells
// how), so the start neither compiles them nor loads compiled code of
// them.  takes() names what a late section uses of the others; its text is
// compiled as a function of those names when it is first asked for, and
// what it returns is kept.
const LATE_SECTION_MARK = '\n<late section> ';
// Taken now: a script may replace Function.prototype.toString before a late
// section is first needed.
const functionText = Function.prototype.toString;
const lateSectionValues = new Map();
let lateSectionSources = null;

function readLateSections() {
  const sources = new Map();
  const text = Reflect.apply(functionText, lateSectionTexts, []);
  const parts = text.slice(text.indexOf('/*') + 2, text.lastIndexOf('*/')).split(LATE_SECTION_MARK);
  for (let i = 1; i < parts.length; i += 1) {
    const nameEnd = parts[i].indexOf('\n');
    sources.set(parts[i].slice(0, nameEnd), parts[i].slice(nameEnd + 1)
      .replace(/%(25|2F)/g, (escape) => (escape === '%25' ? '%' : '/')));
  }
  return sources;
}

function lateSection(name, takes) {
  let value = lateSectionValues.get(name);
  if (value === undefined) {
    if (lateSectionSources === null) lateSectionSources = readLateSections();
    const names = takes();
    const body = compileFunction(lateSectionSources.get(name), Object.keys(names), {
      filename: 'rur/prelude/' + name,
    });
    value = Reflect.apply(body, undefined, Object.values(names));
    lateSectionValues.set(name, value);
  }
  return value;
}

// A late section compiled while a preloaded start-up state was built took
// that process's values; a start from the state compiles it again with its
// own.  Every section asks lateSection for a late one at each use.
function forgetLateSections() {
  lateSectionValues.clear();
}

const common = {};
REQUIRE_COMMON(common);
const {
  STORE_BLOB,
  STORE_CONTENT,
  STORE_LISTING,
  STORE_STAT,
  STORE_RESOLVED,
  STORE_FUNCTIONS,
  isRootPath,
  normalizePath,
  insideSnapshot,
  stripSnapshot,
  removeUplevels,
} = common;

// The text of a path-like argument: bytes read as UTF-8, a file URL decoded
// as the runtime decodes it, a string as it is.
function pathLikeText(p) {
  return typeof p === 'string' ? p : common.pathText(p);
}

// A value the runtime takes as a path; it refuses every other.
function isPathLike(p) {
  return common.acceptedPathText(p) !== null;
}

const ancestor = {};

const DUMMY_ENTRYPOINT = 'RUR_DUMMY_ENTRYPOINT';
const INVOKE_NODEJS = 'RUR_INVOKE_NODEJS';
const BUILD_STATE = 'RUR_BUILD_STATE';

// The marks are read the way the runtime reads NODE_OPTIONS: in a
// privileged start (setuid, setgid, or the kernel's secure-execution flag)
// the environment belongs to whoever started the process, and this read
// answers nothing, so such a start is never a plain runtime nor runs a
// script named from outside.
const RUR_EXECPATH = internalBinding('credentials').safeGetenv('RUR_EXECPATH');

// A plain runtime was asked for: install nothing.  RUR_EXECPATH stays, so
// children and workers of this process are plain runtimes too.
if (RUR_EXECPATH === INVOKE_NODEJS) {
  return { undoPatch: true };
}

// The image maker builds a preloaded start-up state: everything is set up
// as for a start, and the builder script then loads the modules to keep.
// What differs from one process to the next is taken again when a start
// begins from the state (process/saved_state.js).  The value is saved with
// the state, so it holds in every start from one too.
const inPreloadedState = RUR_EXECPATH === BUILD_STATE && isMainThread &&
  require('internal/v8/startup_snapshot').namespace.isBuildingSnapshot();

if (isMainThread && !inPreloadedState && process.argv[1] !== DUMMY_ENTRYPOINT) refuseUnmarkedStart();

// A private copy of the runtime's own open, for the executable itself.
const openExecutable = fs.openSync;

// What later sections change as the process runs.  Each field has one
// writer, named here; everything else reads the live value (process.rur
// included).
const runState = {
  // The script this environment runs as its main module: the one chosen
  // below, then each script the main one hands over to
  // (modules/main_handover.js, which also chooses again at a start from a
  // preloaded state).
  entrypoint: inPreloadedState ? DEFAULT_ENTRYPOINT : chooseEntrypoint(),
  // Set only while the module resolver makes its second attempt: then
  // probes of missing snapshot ".node" files look for the addon on disk
  // (modules/hooks.js).
  projecting: false,
  // The process's own facts about the executable, taken here and again at a
  // start from a preloaded state (refreshProcessFacts): the invocation
  // name, its path, its stat, and the descriptor the payload is read
  // through.
  argv0: process.argv[0],
  execPath: process.execPath,
  execStat: statWithWholeMilliseconds(process.execPath),
  executableFd: EXECPATH_FD,
};
delete process.env.RUR_EXECPATH;

// A host that honours the plain-runtime request in every mode leaves its
// marker out of a privileged start too; the runtime has then taken the
// caller's arguments as its own options, and none of them may run.
function refuseUnmarkedStart() {
  const name = path.basename(process.argv[0]);
  const reason = process.env.RUR_EXECPATH === INVOKE_NODEJS
    ? 'a plain runtime (RUR_EXECPATH=RUR_INVOKE_NODEJS) is refused in a privileged (setuid or setgid) start'
    : 'the start-up marker is missing, so the arguments cannot be told apart from runtime options';
  console.error(name + ': ' + reason);
  process.exit(1);
}

// A start from a preloaded state is a new process with the state of the
// image maker's: its invocation, executable and descriptor are its own.
// The host uses a state only for an unmarked start, so the marker is there
// and RUR_EXECPATH is not.
function refreshProcessFacts() {
  if (process.argv[1] !== DUMMY_ENTRYPOINT) refuseUnmarkedStart();
  runState.argv0 = process.argv[0];
  runState.execPath = process.execPath;
  runState.execStat = statWithWholeMilliseconds(process.execPath);
  try {
    runState.executableFd = openExecutable(process.execPath, 'r');
  } catch (err) {
    // The file must be readable, not only executable, by whoever runs it.
    console.error(`Rur: Cannot read the executable: ${err.message}`);
    process.exit(1);
  }
}

// While a preloaded state is saved: the facts of the process that built it
// are nobody's.
function forgetProcessFacts() {
  runState.argv0 = '';
  runState.execPath = '';
  runState.execStat = null;
  runState.executableFd = -1;
}

// A child that another copy of this executable started (it left its own
// path in RUR_EXECPATH) runs the script named behind the marker; any other
// start runs the snapshot's default entrypoint with all arguments as its
// own.
// A worker's arguments are left alone: the runtime's worker start puts the
// worker's own script in front of them later.
function chooseEntrypoint() {
  if (RUR_EXECPATH === process.execPath) {
    process.argv.splice(1, 1);
    const script = process.argv[1];
    if (script && script !== '-') process.argv[1] = path.resolve(script);
  } else if (!isMainThread) {
    return DEFAULT_ENTRYPOINT;
  } else {
    process.argv[1] = DEFAULT_ENTRYPOINT;
  }
  return process.argv[1];
}

// Every snapshot entry reports the executable's times; whole milliseconds
// keep the numbers equal to the dates made from them.
function statWithWholeMilliseconds(file) {
  const stats = fs.statSync(file);
  stats.atimeMs = stats.atime.getTime();
  stats.mtimeMs = stats.mtime.getTime();
  stats.ctimeMs = stats.ctime.getTime();
  stats.birthtimeMs = stats.birthtime.getTime();
  return stats;
}
