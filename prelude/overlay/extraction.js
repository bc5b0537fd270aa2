// Extracted copies: the whole content of a snapshot file written once to a
// private temporary folder, for what needs a real file (descriptor reads of
// a compressed payload, the promise API and its file handles).  Copies are
// named by the SHA-256 digest of their content; the folder goes away when
// the event loop has run dry.

let tmpFolder = '';
// The snapshot path exactly as passed -> { tmpFile }.
const temporaryFiles = new Map();

function uncompressExternally(dock) {
  if (dock.externalFilename) return dock.externalFilename;
  let t = temporaryFiles.get(dock.path);
  if (t === undefined) {
    t = { tmpFile: deflateSync(dock.path) };
    temporaryFiles.set(dock.path, t);
  }
  dock.externalFilename = t.tmpFile;
  return t.tmpFile;
}

function uncompressExternallyAndOpen(dock) {
  return fs.openSync(uncompressExternally(dock), 'r');
}

function uncompressExternallyPath(path_) {
  const dock = { path: path_, entity: findVirtualFileSystemEntry(path_), position: 0 };
  return uncompressExternally(dock);
}

// The folder is made first, so a failed first extraction still leaves an
// (empty) folder that beforeExit removes like any other.  The copy is
// written under a temporary name and renamed, so no half-written copy ever
// stands under a digest.
function deflateSync(snapshotFilename) {
  if (tmpFolder === '') tmpFolder = fs.mkdtempSync(path.join(tmpdir(), 'rur-'));
  const content = fs.readFileSync(snapshotFilename);
  const name = createHash('sha256').update(content).digest('hex');
  const copy = path.join(tmpFolder, name);
  writeFileAtomicallySync(copy, content);
  return copy;
}

// Once removed, the state starts afresh: work that resumes after
// "beforeExit" extracts into a new folder instead of a vanished one.
function removeTemporaryFolderAndContent(folder) {
  if (folder === '') return;
  fs.rmSync(folder, { recursive: true, force: true });
  if (folder === tmpFolder) {
    tmpFolder = '';
    temporaryFiles.clear();
  }
}

process.on('beforeExit', () => removeTemporaryFolderAndContent(tmpFolder));
