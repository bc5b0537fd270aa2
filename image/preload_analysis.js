'use strict';
// The analysis run that decides which CommonJS modules of a tool may be
// preloaded into the engine's start-up state: the tool's entry runs as the
// main module under instrumentation, and a module is preloadable when its
// load (its own top-level code and everything it requires meanwhile)
// neither observed nor changed anything that can differ between the image
// maker's run and a user's run.
//
//   RUNTIME preload_analysis.js --root ROOT --out OUT.json [--runtime-modules] -- ENTRY [ARG...]
//
// With --runtime-modules it only runs the entry, without instrumentation,
// and OUT.json lists the runtime's modules the run loaded (the ones a
// start from the state may compile) and counts the ES modules it loaded
// from ROOT (whose code caches a start from a state cannot take):
// {"runtimeModules":["os",...],"esModules":0}.
//
// ROOT is the folder whose files are stored in the image; ENTRY the
// absolute path of the entry script, run with process.argv set to
// [argv[0], ENTRY, ARG...]. When the process ends (however it ends) OUT.json
// is written whole or not at all:
//   {"modules":[{"file":"/abs/x.js","preloadable":false,"reasons":["..."],
//                "globals":["name"],"conditions":{"NAME":null},"bytes":1234}]}
// in the order the modules entered the module cache, each module's reasons
// in the order they were met; `bytes` is the file's size.  `conditions` are
// the environment variables the module's load read by name, with the value
// it saw (null: unset): a preloaded start is taken only where they hold,
// so they are no reason to leave the module out either.  `globals` are the properties a module's own
// code added to the global object: a preloaded start takes them out of the
// state and puts them back when the module is first loaded, so they are no
// reason to leave the module out.
//
// Two things count only when they can show: a Date made without arguments
// while loading (the time now) counts when it is still alive when the run
// ends, or when its value was read through Date.prototype while loading; and
// a change of the module system (Module, its extensions, its prototype) by
// a module that is not preloadable leaves out every module loaded after it,
// since the loader resolved and compiled those under the change.
//
// What is seen:
// - calls and reads, through wrappers put in place before the entry runs;
//   each marks every module still loading (a module and its requirers);
// - changes, as differences of own properties (descriptors, never calling a
//   getter) of the watched objects between one load boundary and the next;
// - reads of a property that a module changed, through an accessor that
//   replaces the changed data property. It cannot see reads of a changed
//   property that is not configurable, of one that was deleted or defined
//   as an accessor by the tool, through a value taken before the change, or
//   through Object.getOwnPropertyDescriptor;
// - async work started while loading and still pending when that load ends,
//   through async_hooks.
// Not seen: process.title and process.exitCode (the runtime's own accessors
// cannot be wrapped without losing what they do), util.inspect of
// process.env (it shows the object behind the proxy), calls through
// process.binding, changes inside the values of watched properties
// (fs.readFile.foo = 1), and reads made by the runtime's own modules
// through references they took at start.

// The runtime modules loaded before this script's own: a state holds them.
const LOADED_BEFORE = new Set(process.moduleLoadList
  .filter((line) => line.startsWith('NativeModule '))
  .map((line) => line.slice('NativeModule '.length)));

const Module = require('module');
const fs = require('fs');
const path = require('path');
const util = require('util');
const asyncHooks = require('async_hooks');

const writeFileSync = fs.writeFileSync;
const renameSync = fs.renameSync;
const unlinkSync = fs.unlinkSync;
const writeStderr = process._rawDebug;
const originalLoad = Module.prototype.load;
const originalRequire = Module.prototype.require;
const isModuleNamespaceObject = util.types.isModuleNamespaceObject;

function usage(message) {
  process.stderr.write(`preload_analysis: ${message}\n` +
    'usage: preload_analysis.js --root ROOT --out OUT.json -- ENTRY [ARG...]\n');
  process.exit(2);
}

function parseArguments(args) {
  const options = { root: null, out: null, entry: null, args: [], runtimeModules: false };
  let i = 0;
  for (; i < args.length && args[i] !== '--'; i++) {
    const name = args[i];
    if (name === '--runtime-modules') { options.runtimeModules = true; continue; }
    if (name !== '--root' && name !== '--out') usage(`unknown option ${name}`);
    if (i + 1 >= args.length) usage(`${name} needs a value`);
    options[name.slice(2)] = args[++i];
  }
  if (options.root === null) usage('--root is missing');
  if (options.out === null) usage('--out is missing');
  if (i >= args.length - 1) usage('no entry script after --');
  options.entry = args[i + 1];
  options.args = args.slice(i + 2);
  if (!path.isAbsolute(options.entry)) usage(`the entry script ${options.entry} is not an absolute path`);
  if (!path.isAbsolute(options.root)) usage(`the root ${options.root} is not an absolute path`);
  options.root = path.normalize(options.root).replace(/(.)\/$/, '$1');
  options.out = path.resolve(options.out);
  return options;
}

const options = parseArguments(process.argv.slice(2));
if (options.runtimeModules) {
  runForRuntimeModules();
  return;
}

// ---------------------------------------------------------------------------
// Modules, the loading stack and reasons.

const records = new Map();  // file -> { file, reasons, deps, created, module }
const loading = [];
// Above zero while this script's own bookkeeping runs, which observes nothing.
let busy = 0;

function recordFor(module, filename) {
  let record = records.get(filename);
  if (record === undefined) {
    record = { file: filename, reasons: [], deps: [], created: [], module, globals: [], conditions: {} };
    records.set(filename, record);
  }
  return record;
}

function addReason(record, reason) {
  if (!record.reasons.includes(reason)) record.reasons.push(reason);
}

function observing() {
  return busy === 0 && loading.length > 0;
}

// Marks every module still loading; `unlessReason` spares modules that
// already carry a reason that says more.
function observe(reason, unlessReason) {
  if (!observing()) return;
  for (const record of loading) {
    if (unlessReason === undefined || !record.reasons.includes(unlessReason)) {
      addReason(record, reason);
    }
  }
}

function insideRoot(file) {
  return file === options.root || file.startsWith(options.root === '/' ? '/' : options.root + '/');
}

// ---------------------------------------------------------------------------
// Calls and reads.

// Puts a forwarding proxy of owner[key] in its place: its name, length,
// properties and prototype stay the function's own.
function watchCalls(owner, key, reasonOf) {
  const descriptor = Reflect.getOwnPropertyDescriptor(owner, key);
  if (!descriptor || typeof descriptor.value !== 'function' || !descriptor.configurable) return;
  const check = (args) => {
    if (!observing()) return;
    const reason = reasonOf(args);
    if (reason) observe(reason);
  };
  const proxy = new Proxy(descriptor.value, {
    apply(target, thisArg, args) {
      check(args);
      return Reflect.apply(target, thisArg, args);
    },
    construct(target, args, newTarget) {
      check(args);
      return Reflect.construct(target, args, newTarget === proxy ? target : newTarget);
    },
  });
  Reflect.defineProperty(owner, key, { ...descriptor, value: proxy });
}

function watchAllCalls(owner, reasonOf, except = []) {
  for (const key of Reflect.ownKeys(owner)) {
    if (typeof key === 'string' && !except.includes(key)) watchCalls(owner, key, () => reasonOf(key));
  }
}

// A data property of process read through an accessor; the value it holds
// is the one it had, and an assignment replaces it.
function watchReads(owner, key, reason) {
  const descriptor = Reflect.getOwnPropertyDescriptor(owner, key);
  if (!descriptor || !descriptor.configurable) return;
  if (descriptor.get) {
    const get = descriptor.get;
    Reflect.defineProperty(owner, key, {
      ...descriptor,
      get() { observe(reason); return Reflect.apply(get, this, []); },
    });
    return;
  }
  let value = descriptor.value;
  Reflect.defineProperty(owner, key, {
    configurable: true,
    enumerable: descriptor.enumerable,
    get() { observe(reason); return value; },
    set(newValue) { if (descriptor.writable) value = newValue; },
  });
}

function pathText(value) {
  if (typeof value === 'string') return value;
  if (Buffer.isBuffer(value)) return value.toString();
  if (value instanceof URL && value.protocol === 'file:') return require('url').fileURLToPath(value);
  return null;
}

// The reason a path argument gives, if any: a path outside ROOT, or a
// relative one (it depends on the working directory).
function pathReason(verb, value) {
  if (typeof value === 'number') {
    return value >= 0 && value <= 2 ? `uses the terminal (descriptor ${value})` : null;
  }
  const text = pathText(value);
  if (text === null) return null;
  if (!path.isAbsolute(text)) return `${verb} ${text}, a relative path`;
  const normal = path.normalize(text);
  return insideRoot(normal) ? null : `${verb} ${normal}, outside the snapshot`;
}

// The file-system calls that name paths: where the paths are among the
// arguments, and whether they read or write.
const FS_PATHS = {
  access: [0], appendFile: [0, 'writes'], chmod: [0, 'writes'], chown: [0, 'writes'],
  copyFile: [0, 1, 'writes'], cp: [0, 1, 'writes'], createReadStream: [0],
  createWriteStream: [0, 'writes'], exists: [0], glob: [0], lchmod: [0, 'writes'],
  lchown: [0, 'writes'], link: [0, 1, 'writes'], lstat: [0], lutimes: [0, 'writes'],
  mkdir: [0, 'writes'], mkdtemp: [0, 'writes'], open: [0, 'opens'], openAsBlob: [0],
  opendir: [0], readdir: [0], readFile: [0], readlink: [0], realpath: [0],
  rename: [0, 1, 'writes'], rm: [0, 'writes'], rmdir: [0, 'writes'], stat: [0],
  statfs: [0], symlink: [1, 'writes'], truncate: [0, 'writes'], unlink: [0, 'writes'],
  unwatchFile: [0], utimes: [0, 'writes'], watch: [0], watchFile: [0],
  writeFile: [0, 'writes'],
};
const FS_DESCRIPTORS = [
  'close', 'fchmod', 'fchown', 'fdatasync', 'fstat', 'fsync', 'ftruncate', 'futimes',
  'read', 'readv', 'write', 'writev',
];

function fsReasonOf(name) {
  const base = name.replace(/Sync$/, '');
  const pathArguments = FS_PATHS[base];
  if (pathArguments !== undefined) {
    const verb = typeof pathArguments[pathArguments.length - 1] === 'string' ? pathArguments[pathArguments.length - 1] : 'reads';
    const places = pathArguments.filter((x) => typeof x === 'number');
    return (args) => {
      for (const place of places) {
        const reason = pathReason(verb, args[place]);
        if (reason) return reason;
      }
      return null;
    };
  }
  if (FS_DESCRIPTORS.includes(base)) return (args) => pathReason('uses', args[0]);
  return null;
}

function watchFileSystem() {
  for (const name of Object.keys(fs)) {
    const reasonOf = fsReasonOf(name);
    if (reasonOf === null) continue;
    if (name.startsWith('realpath') && typeof fs[name].native === 'function') {
      watchCalls(fs[name], 'native', reasonOf);
    }
    watchCalls(fs, name, reasonOf);
  }
  const promises = fs.promises;
  for (const name of Object.keys(promises)) {
    const reasonOf = fsReasonOf(name);
    if (reasonOf !== null) watchCalls(promises, name, reasonOf);
  }
}

// Variables a login session, a terminal or a shell usually sets.
const SESSION_VARIABLES = new RegExp('^(?:' + [
  'HOME', 'USER', 'USERNAME', 'LOGNAME', 'LNAME', 'PATH', 'PWD', 'OLDPWD', 'SHELL', 'SHLVL',
  'TERM', 'TERM_PROGRAM', 'COLORTERM', 'LANG', 'LANGUAGE', 'LC_[A-Z]+', 'TZ', 'TMPDIR',
  'HOSTNAME', 'DISPLAY', 'EDITOR', 'VISUAL', 'PAGER', 'COLUMNS', 'LINES', 'MAIL',
  'XDG_[A-Z_]+', 'SSH_[A-Z_]+', 'DBUS_SESSION_BUS_ADDRESS', 'NODE_ENV', 'CI',
].join('|') + ')$');

// A Proxy of process.env: reads, enumerations and changes while loading.
function watchEnvironment() {
  const environment = process.env;
  const descriptor = Reflect.getOwnPropertyDescriptor(process, 'env');
  // A variable read by name is a condition of the modules loading: a start
  // from their state needs the value this run saw (or its absence).  One
  // that most sessions set would hold almost nowhere: its read is a reason.
  const read = (key) => {
    if (typeof key !== 'string' || !observing()) return;
    if (SESSION_VARIABLES.test(key)) {
      observe(`reads process.env.${key}`, 'enumerates process.env');
      return;
    }
    const value = Reflect.get(environment, key);
    for (const record of loading) {
      if (!(key in record.conditions)) record.conditions[key] = value === undefined ? null : value;
    }
  };
  const change = (key) => {
    if (typeof key === 'string') observe(`changes process.env.${key}`);
  };
  const proxy = new Proxy(environment, {
    get(target, key) { read(key); return Reflect.get(target, key); },
    has(target, key) { read(key); return Reflect.has(target, key); },
    getOwnPropertyDescriptor(target, key) { read(key); return Reflect.getOwnPropertyDescriptor(target, key); },
    ownKeys(target) { observe('enumerates process.env'); return Reflect.ownKeys(target); },
    set(target, key, value) { change(key); return Reflect.set(target, key, value); },
    deleteProperty(target, key) { change(key); return Reflect.deleteProperty(target, key); },
    defineProperty(target, key, d) { change(key); return Reflect.defineProperty(target, key, d); },
  });
  Reflect.defineProperty(process, 'env', { ...descriptor, value: proxy });
}

const PROCESS_CALLS = {
  cwd: 'reads the working directory',
  chdir: 'changes the working directory',
  hrtime: 'reads the time (process.hrtime)',
  uptime: 'reads the time (process.uptime)',
  emitWarning: 'writes a warning (process.emitWarning)',
  dlopen: 'is a native addon',
};
const PROCESS_CALLED = [
  'umask', 'memoryUsage', 'cpuUsage', 'threadCpuUsage', 'resourceUsage',
  'availableMemory', 'constrainedMemory', 'getuid', 'geteuid', 'getgid', 'getegid',
  'getgroups', 'setuid', 'seteuid', 'setgid', 'setegid', 'setgroups', 'initgroups',
  'kill', 'exit', 'abort', 'loadEnvFile', 'getActiveResourcesInfo', '_getActiveHandles',
  '_getActiveRequests', 'openStdin', 'execve', 'ref', 'unref',
];
const PROCESS_VALUES = ['argv', 'execArgv', 'execPath', 'pid', 'ppid', 'debugPort'];

function watchProcess() {
  watchEnvironment();
  for (const [name, reason] of Object.entries(PROCESS_CALLS)) watchCalls(process, name, () => reason);
  for (const name of PROCESS_CALLED) watchCalls(process, name, () => `calls process.${name}`);
  watchCalls(process.hrtime, 'bigint', () => 'reads the time (process.hrtime.bigint)');
  watchCalls(process.memoryUsage, 'rss', () => 'calls process.memoryUsage.rss');
  for (const name of PROCESS_VALUES) watchReads(process, name, `reads process.${name}`);
  for (const name of ['stdin', 'stdout', 'stderr']) {
    watchReads(process, name, `reads the terminal (process.${name})`);
  }
}

function watchTime() {
  const OriginalDate = Date;
  watchCalls(OriginalDate, 'now', () => 'reads the time (Date.now)');
  const proxy = new Proxy(OriginalDate, {
    apply(target, thisArg, args) {
      observe('reads the time (Date())');
      return Reflect.apply(target, thisArg, args);
    },
    construct(target, args, newTarget) {
      // The dates alive before the first date of the time is made while a
      // module loads; its load's end counts them again.
      const top = loading[loading.length - 1];
      if (args.length === 0 && observing() && top.datesBefore === undefined) {
        busy++;
        try { top.datesBefore = liveDates(); } finally { busy--; }
      }
      const date = Reflect.construct(target, args, newTarget === proxy ? target : newTarget);
      if (args.length === 0 && observing()) datesOfNow.add(date);
      return date;
    },
  });
  // Its value read while loading: the time was seen.
  for (const key of Reflect.ownKeys(OriginalDate.prototype)) {
    if (key === 'constructor' || key === 'setTime') continue;
    const descriptor = Reflect.getOwnPropertyDescriptor(OriginalDate.prototype, key);
    if (typeof descriptor.value !== 'function') continue;
    const method = descriptor.value;
    const wrapper = new Proxy(method, {
      apply(target, thisArg, args) {
        if (datesOfNow.has(thisArg)) observe('reads the time (new Date())');
        return Reflect.apply(target, thisArg, args);
      },
    });
    Reflect.defineProperty(OriginalDate.prototype, key, { ...descriptor, value: wrapper });
  }
  Reflect.defineProperty(globalThis, 'Date', {
    ...Reflect.getOwnPropertyDescriptor(globalThis, 'Date'), value: proxy,
  });

  // The methods live on Performance.prototype; own properties of the one
  // instance take their place.
  const performance = globalThis.performance;
  const prototype = Object.getPrototypeOf(performance);
  for (const key of Reflect.ownKeys(prototype)) {
    const descriptor = Reflect.getOwnPropertyDescriptor(prototype, key);
    if (typeof key !== 'string' || key === 'constructor') continue;
    if (typeof descriptor.value === 'function') {
      Reflect.defineProperty(performance, key, { ...descriptor });
      watchCalls(performance, key, () => `reads the time (performance.${key})`);
    } else if (descriptor.get) {
      Reflect.defineProperty(performance, key, { ...descriptor });
      watchReads(performance, key, `reads the time (performance.${key})`);
    }
  }
}

// Dates made without arguments while loading.
const datesOfNow = new WeakSet();
const { queryObjects } = require('v8');
const RealDate = Date;

// The dates alive after a full collection.  The runtime warns once that
// the call is experimental: the warning is the analysis's, not the tool's.
let warnedOfQuery = false;
function liveDates() {
  if (warnedOfQuery) return queryObjects(RealDate, { format: 'count' });
  const emitWarning = process.emitWarning;
  process.emitWarning = () => {};
  try {
    return queryObjects(RealDate, { format: 'count' });
  } finally {
    process.emitWarning = emitWarning;
    warnedOfQuery = true;
  }
}

// A date of the time that outlived the load that made it was kept: a start
// from a state would show the image maker's time in it.  (Any date kept
// then counts: the count cannot tell them apart.)
function keptDateReason(record) {
  if (record.datesBefore === undefined) return;
  busy++;
  let kept;
  try { kept = liveDates() > record.datesBefore; } finally { busy--; }
  record.datesBefore = undefined;
  if (kept) observe('reads the time (new Date())');
}

function watchRandomness() {
  watchCalls(Math, 'random', () => 'reads a random number (Math.random)');
  const crypto = process.getBuiltinModule('crypto');
  for (const name of [
    'randomBytes', 'randomFill', 'randomFillSync', 'randomInt', 'randomUUID',
    'getRandomValues', 'pseudoRandomBytes', 'prng', 'rng', 'generateKey',
    'generateKeySync', 'generateKeyPair', 'generateKeyPairSync', 'generatePrime',
    'generatePrimeSync',
  ]) {
    watchCalls(crypto, name, () => `reads a random number (crypto.${name})`);
  }
  const webCrypto = globalThis.crypto;
  const prototype = Object.getPrototypeOf(webCrypto);
  for (const name of ['getRandomValues', 'randomUUID']) {
    const descriptor = Reflect.getOwnPropertyDescriptor(prototype, name);
    if (!descriptor) continue;
    Reflect.defineProperty(webCrypto, name, { ...descriptor });
    watchCalls(webCrypto, name, () => `reads a random number (crypto.${name})`);
  }
}

// Constants of the runtime itself, the same in every run of the executable.
const OS_CONSTANT = ['arch', 'endianness', 'platform'];

function watchSystem() {
  watchAllCalls(process.getBuiltinModule('os'), (name) => `calls os.${name}`, OS_CONSTANT);
  watchCalls(process.getBuiltinModule('tty'), 'isatty', () => 'reads the terminal (tty.isatty)');
  const children = process.getBuiltinModule('child_process');
  for (const name of ['spawn', 'spawnSync', 'exec', 'execSync', 'execFile', 'execFileSync', 'fork']) {
    watchCalls(children, name, () => 'starts a child process');
  }
  watchCalls(process.getBuiltinModule('worker_threads'), 'Worker', () => 'starts a worker thread');
  const sockets = {
    net: ['connect', 'createConnection', 'createServer', 'Socket', 'Server'],
    tls: ['connect', 'createServer', 'TLSSocket', 'Server'],
    dgram: ['createSocket', 'Socket'],
    http: ['request', 'get', 'createServer', 'Server'],
    https: ['request', 'get', 'createServer', 'Server'],
    http2: ['connect', 'createServer', 'createSecureServer'],
  };
  for (const [id, names] of Object.entries(sockets)) {
    const exports = process.getBuiltinModule(id);
    for (const name of names) watchCalls(exports, name, () => `opens a socket (${id}.${name})`);
  }
  const dns = process.getBuiltinModule('dns');
  watchAllCalls(dns, (name) => `looks up a host name (dns.${name})`);
  watchAllCalls(dns.promises, (name) => `looks up a host name (dns.promises.${name})`);
  for (const name of ['fetch', 'WebSocket', 'EventSource']) {
    watchCalls(globalThis, name, () => `opens a socket (${name})`);
  }
}

// ---------------------------------------------------------------------------
// Async work left pending by a load.

const pending = new Map();  // asyncId -> { type, resource, done }

function pendingReason(type) {
  switch (type) {
    case 'Timeout': return 'leaves a timer pending';
    case 'Immediate': return 'leaves an immediate pending';
    case 'PROMISE': return 'leaves a promise pending';
    case 'TickObject': return 'leaves a process.nextTick callback pending';
    case 'Microtask': return 'leaves a microtask pending';
    default: return `leaves a ${type} pending`;
  }
}

function stillPending(work) {
  if (work.done) return false;
  if (work.type === 'Timeout' || work.type === 'Immediate') return !work.resource._destroyed;
  return true;
}

// A synchronous zlib call (the snapshot's reader decompressing a
// compressed image's stripes, or the module's own) makes an engine handle
// and schedules its closing, both finished soon after and nothing the
// module waits for.
function madeBySynchronousZlib() {
  busy++;
  try {
    return /\bat syncBufferWrapper \(node:zlib:/.test(new Error().stack);
  } finally {
    busy--;
  }
}

function watchAsyncWork() {
  const settle = (asyncId) => {
    const work = pending.get(asyncId);
    if (work !== undefined) { work.done = true; pending.delete(asyncId); }
  };
  asyncHooks.createHook({
    init(asyncId, type, triggerAsyncId, resource) {
      if (!observing()) return;
      if ((type === 'ZLIB' || type === 'TickObject') && madeBySynchronousZlib()) return;
      const work = { type, resource, done: false };
      pending.set(asyncId, work);
      for (const record of loading) record.created.push(work);
    },
    destroy: settle,
    promiseResolve: settle,
  }).enable();
}

// ---------------------------------------------------------------------------
// Changes: the watched objects' own properties, compared at every load
// boundary.

const watched = [];  // { object, name(key), skip, properties, listeners }
const watchedObjects = new Set();
const traps = new WeakMap();  // object -> Map key -> { get, value }
const changedBy = new Map();  // watched entry -> Map key -> changer record | null

function dotted(label) {
  return (key) => (typeof key === 'string' ? `${label}.${key}` : `${label}[${String(key)}]`);
}
function inParentheses(label) {
  return (key) => `${label} (${String(key)})`;
}

function fingerprint(object, key) {
  const descriptor = Reflect.getOwnPropertyDescriptor(object, key);
  const trap = traps.get(object)?.get(key);
  if (trap !== undefined && descriptor.get === trap.get) return [trap.value, undefined];
  if ('value' in descriptor) return [descriptor.value, undefined];
  return [descriptor.get, descriptor.set];
}

function propertiesOf(object) {
  const properties = new Map();
  for (const key of Reflect.ownKeys(object)) properties.set(key, fingerprint(object, key));
  return properties;
}

function listenersOf(emitter) {
  const listeners = new Map();
  for (const name of emitter.eventNames()) listeners.set(name, emitter.rawListeners(name));
  return listeners;
}

function watch(object, name, { skip = [], listeners = false } = {}) {
  if (object === null || (typeof object !== 'object' && typeof object !== 'function')) return;
  if (watchedObjects.has(object)) return;
  watchedObjects.add(object);
  const entry = { object, name, skip, properties: propertiesOf(object), listeners: null };
  if (listeners) entry.listeners = listenersOf(object);
  watched.push(entry);
  changedBy.set(entry, new Map());
}

function watchBuiltin(id, exports) {
  if (!watchedObjects.has(exports)) {
    watch(exports, dotted(id.replace(/^node:/, '')));
  }
}

const CLASSES = [
  Object, Function, Array, String, Number, Boolean, Symbol, BigInt, RegExp, Date, Error,
  EvalError, RangeError, ReferenceError, SyntaxError, TypeError, URIError, AggregateError,
  Promise, Map, Set, WeakMap, WeakSet, WeakRef, ArrayBuffer, SharedArrayBuffer, DataView,
  Object.getPrototypeOf(Int8Array), Int8Array, Uint8Array, Uint8ClampedArray, Int16Array,
  Uint16Array, Int32Array, Uint32Array, Float32Array, Float64Array, BigInt64Array,
  BigUint64Array, Buffer,
];

function watchEverything() {
  watch(process, dotted('process'), {
    skip: ['_events', '_eventsCount', 'mainModule'], listeners: true,
  });
  watch(Module, dotted('Module'));
  watch(Module._extensions, inParentheses('Module._extensions'));
  watch(Module.prototype, inParentheses('Module.prototype'));
  watch(globalThis, inParentheses('the global object'));
  const EventEmitter = require('events');
  const stream = require('stream');
  const classes = [...CLASSES, EventEmitter, stream.Stream, stream.Readable, stream.Writable,
    stream.Duplex, stream.Transform, stream.PassThrough];
  for (const constructor of classes) {
    const label = constructor === Object.getPrototypeOf(Int8Array) ? 'TypedArray' : constructor.name;
    watch(constructor, inParentheses(label));
    watch(constructor.prototype, inParentheses(`${label}.prototype`));
  }
  for (const [object, label] of [[Math, 'Math'], [JSON, 'JSON'], [Reflect, 'Reflect']]) {
    watch(object, inParentheses(label));
  }
  for (const line of process.moduleLoadList) {
    const id = line.startsWith('NativeModule ') ? line.slice('NativeModule '.length) : '';
    if (id !== '' && !id.startsWith('internal/') && Module.isBuiltin(id)) {
      watchBuiltin(id, process.getBuiltinModule(id));
    }
  }
}

// After a module changed it, a data property is read through an accessor
// that marks the modules loading meanwhile: they saw the changed value.
function trapReads(entry, key) {
  const object = entry.object;
  const descriptor = Reflect.getOwnPropertyDescriptor(object, key);
  if (!descriptor || !('value' in descriptor) || !descriptor.configurable) return;
  let objectTraps = traps.get(object);
  if (objectTraps === undefined) { objectTraps = new Map(); traps.set(object, objectTraps); }
  const trap = { get: null, value: descriptor.value };
  trap.get = function get() {
    if (observing()) readOfChanged(entry, key);
    return trap.value;
  };
  const set = function set(value) {
    if (this === object) {
      if (descriptor.writable) trap.value = value;
    } else if (descriptor.writable && this !== null && this !== undefined) {
      // An assignment through an object that inherits the property makes
      // an own property, as it would with the data property.
      Reflect.defineProperty(this, key, { value, writable: true, enumerable: true, configurable: true });
    }
  };
  objectTraps.set(key, trap);
  Reflect.defineProperty(object, key, {
    configurable: true, enumerable: descriptor.enumerable, get: trap.get, set,
  });
}

function readOfChanged(entry, key) {
  const changer = changedBy.get(entry).get(key);
  if (changer !== undefined && changer !== null && loading.includes(changer)) return;
  const by = changer ? `changed by ${changer.file}` : 'changed outside any module load';
  observe(`reads ${entry.name(key)}, ${by}`);
}

function sameFingerprint(a, b) {
  return a !== undefined && b !== undefined && Object.is(a[0], b[0]) && Object.is(a[1], b[1]);
}

function sameListeners(a, b) {
  return a !== undefined && b !== undefined && a.length === b.length && a.every((x, i) => x === b[i]);
}

// The keys of one watched object whose properties differ from the last
// boundary's; its new state becomes the one the next boundary compares with.
function changedProperties(entry) {
  const now = propertiesOf(entry.object);
  const changed = [];
  for (const [key, print] of now) {
    if (!entry.skip.includes(key) && !sameFingerprint(entry.properties.get(key), print)) changed.push(key);
  }
  for (const key of entry.properties.keys()) {
    if (!now.has(key) && !entry.skip.includes(key)) changed.push(key);
  }
  entry.properties = now;
  return changed;
}

function changedListeners(entry) {
  const now = listenersOf(entry.object);
  const reasons = [];
  const compare = (from, to, reason) => {
    for (const [name, list] of from) {
      const other = to.get(name) || [];
      if (list.some((listener) => !other.includes(listener))) reasons.push(`${reason} (${String(name)})`);
    }
  };
  compare(now, entry.listeners, 'adds a listener to process');
  compare(entry.listeners, now, 'removes a listener from process');
  entry.listeners = now;
  return reasons;
}

// The changes since the last boundary, made by the modules loading now (or
// by code run outside any load when none is).
function checkpoint() {
  const changer = loading.length > 0 ? loading[loading.length - 1] : null;
  const reasons = [];
  busy++;
  try {
    for (const entry of watched) {
      const before = entry.properties;
      for (const key of changedProperties(entry)) {
        // A global the module's own code added is put back at its first
        // load in a preloaded start.
        if (entry.object === globalThis && !before.has(key) && changer !== null &&
            Reflect.getOwnPropertyDescriptor(globalThis, key)?.configurable) {
          if (!changer.globals.includes(key)) changer.globals.push(key);
          changedBy.get(entry).set(key, changer);
          // Whoever reads it while loading still saw the change.
          trapReads(entry, key);
          entry.properties.set(key, fingerprint(entry.object, key));
          continue;
        }
        if (MODULE_SYSTEM.includes(entry.object) && moduleSystemChanger === null && changer !== null) {
          moduleSystemChanger = changer;
        }
        reasons.push(`changes ${entry.name(key)}`);
        changedBy.get(entry).set(key, changer);
        if (entry.properties.has(key)) {
          trapReads(entry, key);
          entry.properties.set(key, fingerprint(entry.object, key));
        }
      }
      if (entry.listeners !== null) reasons.push(...changedListeners(entry));
    }
  } finally {
    busy--;
  }
  for (const reason of reasons) observe(reason);
}

// ---------------------------------------------------------------------------
// The loader's hooks: the loading stack, and the built-ins as they are
// first required (their state then is where their changes count from).

// The module whose load first changed the module system, if any.
let moduleSystemChanger = null;
const MODULE_SYSTEM = [Module, Module._extensions, Module.prototype];

function startLoad(module, filename) {
  checkpoint();
  const record = recordFor(module, filename);
  if (moduleSystemChanger !== null && moduleSystemChanger !== record &&
      moduleSystemChanger.reasons.length > 0) {
    addReason(record, `loads after ${moduleSystemChanger.file} changed the module system`);
  }
  if (module.id === '.') addReason(record, 'is the entry script');
  if (filename.endsWith('.mjs')) addReason(record, 'is an ES module');
  if (filename.endsWith('.node')) addReason(record, 'is a native addon');
  loading.push(record);
  if (!insideRoot(filename)) observe(`loads ${filename}, outside the snapshot`);
  return record;
}

function endLoad(record, module, finished) {
  checkpoint();
  keptDateReason(record);
  if (!finished) addReason(record, 'throws while loading');
  if (finished && isModuleNamespaceObject(module.exports)) addReason(record, 'is an ES module');
  for (const work of record.created) {
    if (stillPending(work)) addReason(record, pendingReason(work.type));
  }
  record.created = [];
  for (const child of module.children) {
    const dependency = records.get(child.filename);
    if (dependency === undefined || dependency === record) continue;
    if (!record.deps.includes(dependency)) record.deps.push(dependency);
  }
  requireReasons(record);
  loading.pop();
}

function requireReasons(record) {
  let added = false;
  for (const dependency of record.deps) {
    if (dependency.reasons.length > 0) {
      const reason = `requires ${dependency.file}, which is not preloadable`;
      if (!record.reasons.includes(reason)) { record.reasons.push(reason); added = true; }
    }
  }
  return added;
}

// ---------------------------------------------------------------------------
// Runtime modules a state cannot hold.

// The runtime modules that may be loaded while a state is built: those the
// runtime verifies in a saved state (the list its snapshot builder warns
// against loading anything outside of), and those every state holds anyway
// (the module system, which a start from a state sets up for its process;
// the standard streams' modules; whatever the runtime loaded before this
// script).  Others (http, tls, repl and the like) make objects at load that
// a saved state cannot hold, or whose state would be stale in a start.
const HELD_RUNTIME_MODULES = new Set([
  '_stream_duplex', '_stream_passthrough', '_stream_readable', '_stream_transform',
  '_stream_writable', 'assert', 'assert/strict', 'buffer', 'console', 'constants',
  'crypto', 'diagnostics_channel', 'dns', 'events', 'fs', 'fs/promises', 'module', 'net', 'os',
  'path', 'path/posix', 'path/win32', 'process', 'punycode', 'querystring', 'stream',
  'stream/promises', 'string_decoder', 'sys', 'timers', 'timers/promises', 'tty', 'url',
  'util', 'util/types', 'v8', 'zlib',
]);

function heldCheck(request) {
  const id = request.startsWith('node:') ? request.slice('node:'.length) : request;
  if (HELD_RUNTIME_MODULES.has(id) || LOADED_BEFORE.has(id)) return;
  observe(`loads the runtime module ${id}, which a preloaded state cannot hold`);
}

// Method definitions keep the loader's own names in stack traces.
const hooks = {
  load(filename) {
    const record = startLoad(this, filename);
    let finished = false;
    try {
      const result = Reflect.apply(originalLoad, this, arguments);
      finished = true;
      return result;
    } finally {
      endLoad(record, this, finished);
    }
  },
  require(id) {
    if (typeof id === 'string' && Module.isBuiltin(id)) heldCheck(id);
    const exports = Reflect.apply(originalRequire, this, arguments);
    if (typeof id === 'string' && Module.isBuiltin(id)) {
      busy++;
      try { watchBuiltin(id, exports); } finally { busy--; }
    }
    return exports;
  },
};

// ---------------------------------------------------------------------------
// The report.

function sizeOf(file) {
  try {
    return fs.statSync(file).size;
  } catch {
    return 0;
  }
}

function report() {
  // A module that required one that is not preloadable, directly or
  // through a cycle found late, is not preloadable either.
  let added = true;
  while (added) {
    added = false;
    for (const record of records.values()) if (requireReasons(record)) added = true;
  }
  // A module that required one with conditions took what that one saw.
  added = true;
  while (added) {
    added = false;
    for (const record of records.values()) {
      for (const dependency of record.deps) {
        for (const [key, value] of Object.entries(dependency.conditions)) {
          if (!(key in record.conditions)) { record.conditions[key] = value; added = true; }
        }
      }
    }
  }
  const modules = [...records.values()].map((record) => ({
    file: record.file, preloadable: record.reasons.length === 0, reasons: record.reasons,
    globals: record.globals, conditions: record.conditions, bytes: sizeOf(record.file),
  }));
  return JSON.stringify({ modules }, null, 1) + '\n';
}

function writeReport() {
  busy++;
  const temporary = `${options.out}.${process.pid}.tmp`;
  try {
    writeFileSync(temporary, report());
    renameSync(temporary, options.out);
  } catch (error) {
    try { unlinkSync(temporary); } catch { /* it was never made */ }
    writeStderr(`preload_analysis: cannot write ${options.out}: ${error.message}`);
    process.exitCode = 70;
  }
}

// The entry's run alone; OUT.json gets the runtime modules it loaded and
// the number of ES modules.
function runForRuntimeModules() {
  let esModules = 0;
  const rootURL = require('url').pathToFileURL(options.root).href + '/';
  Module.registerHooks({
    load(url, context, nextLoad) {
      const result = nextLoad(url, context);
      if (result.format === 'module' && url.startsWith(rootURL)) esModules++;
      return result;
    },
  });
  const from = process.moduleLoadList.length;
  process.on('exit', () => {
    const runtimeModules = process.moduleLoadList.slice(from)
      .filter((line) => line.startsWith('NativeModule '))
      .map((line) => line.slice('NativeModule '.length));
    const temporary = `${options.out}.${process.pid}.tmp`;
    writeFileSync(temporary, JSON.stringify({ runtimeModules, esModules }) + '\n');
    renameSync(temporary, options.out);
  });
  process.argv.splice(1, process.argv.length - 1, options.entry, ...options.args);
  Module.runMain(options.entry);
}

// ---------------------------------------------------------------------------
// Set-up, then the entry as the main module.

// Lazy globals and process properties take their lasting form when first
// read; reading them all now keeps that out of the comparisons.
for (const key of Reflect.ownKeys(globalThis)) {
  try { globalThis[key]; } catch { /* a getter that refuses */ }
}
process.allowedNodeEnvironmentFlags;  // eslint-disable-line no-unused-expressions
fs.promises;  // eslint-disable-line no-unused-expressions

watchFileSystem();
watchTime();
watchRandomness();
watchSystem();
watchAsyncWork();
process.on('exit', writeReport);
process.argv.splice(1, process.argv.length - 1, options.entry, ...options.args);
watchProcess();
Module.prototype.load = hooks.load;
Module.prototype.require = hooks.require;
watchEverything();

Module.runMain(options.entry);
