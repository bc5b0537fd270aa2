// The overlay's frame: the runtime's own fs operations kept in ancestor, the
// table of open virtual descriptors, and the one dispatch rule that every
// replaced operation follows.
//
// A path-taking operation passes a path outside the snapshot through to the
// runtime unchanged, hands a path inside a mountpoint to the runtime with
// the disk path in its place, and answers any other snapshot path from the
// snapshot.  A descriptor-taking operation answers a virtual descriptor (one
// that virtualDescriptors holds) from the snapshot and passes every other one through.
//
// Takes from process/first.js: ancestor, fs, insideSnapshot
// Takes from snapshot/mountpoints.js: insideMountpoint, translateNth
// Gives: OVERLAID_OPERATIONS, callAncestor, installOperation,
//   overlayDescriptorOperation, overlayPathOperation, shapedFunction,
//   virtualDescriptors

const OVERLAID_OPERATIONS = [
  'openSync', 'open', 'readSync', 'read', 'writeSync', 'write',
  'closeSync', 'close', 'readFileSync', 'readFile', 'readdirSync', 'readdir',
  'realpathSync', 'realpath', 'statSync', 'stat', 'lstatSync', 'lstat',
  'fstatSync', 'fstat', 'existsSync', 'exists', 'accessSync', 'access',
  'mkdirSync', 'mkdir', 'createReadStream', 'openAsBlob', 'writeFileSync',
  // Descriptor operations that would otherwise act on the placeholder.
  'readvSync', 'readv', 'writevSync', 'writev', 'ftruncateSync', 'ftruncate',
  'fchmodSync', 'fchmod', 'fchownSync', 'fchown', 'futimesSync', 'futimes',
  'fsyncSync', 'fsync', 'fdatasyncSync', 'fdatasync',
];

// The runtime's plain realpath stands in for its native twin, so that both
// names resolve disk paths the same way once the overlay has replaced them.
fs.realpathSync.native = fs.realpathSync;
fs.realpath.native = fs.realpath;

for (const name of OVERLAID_OPERATIONS) ancestor[name] = fs[name];

// Virtual descriptor number -> dock { path, entity, position, ... }.
const virtualDescriptors = new Map();

// call, with the given name and arity (those of the runtime's function it
// stands in for).
function shapedFunction(name, length, call) {
  Object.defineProperty(call, 'name', { value: name });
  Object.defineProperty(call, 'length', { value: length });
  return call;
}

// Stores the replacement under the operation's own name, with the name and
// arity of the runtime's function.
function installOperation(name, replacement) {
  fs[name] = shapedFunction(name, ancestor[name].length, replacement);
}

function callAncestor(name, args) {
  return ancestor[name].apply(fs, args);
}

// fromSnapshot(args) answers a snapshot path outside every mountpoint.
function overlayPathOperation(name, fromSnapshot) {
  installOperation(name, function () {
    const path_ = arguments[0];
    if (!insideSnapshot(path_)) return callAncestor(name, arguments);
    if (insideMountpoint(path_) !== null) {
      return callAncestor(name, translateNth(arguments, 0, path_));
    }
    return fromSnapshot(arguments);
  });
}

// fromSnapshot(dock, args) answers a virtual descriptor.
function overlayDescriptorOperation(name, fromSnapshot) {
  installOperation(name, function () {
    const dock = virtualDescriptors.get(arguments[0]);
    if (dock === undefined) return callAncestor(name, arguments);
    return fromSnapshot(dock, arguments);
  });
}
