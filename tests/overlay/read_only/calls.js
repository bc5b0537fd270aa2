'use strict';
// The table of file-system calls that the read-only suite runs twice: in the
// official node against a read-only bind mount of the app tree, and in the
// packaged executable against /snapshot.  Every call's outcome is printed
// as one JSON line, with the mount's prefix cut from every path, so that
// the two runs compare line by line.
//
//   calls.js PREFIX DISK
//
// PREFIX is what stands before /snapshot/larvix (empty in the packaged
// executable); DISK is an empty writable folder for the calls that copy
// out of the tree or name a disk path on one side.
const fs = require('fs');
const { callback, runCalls } = require('../lib/call_table');
const path = require('path');
const { promisify } = require('util');

const [PREFIX, DISK] = process.argv.slice(2);
const ROOT = PREFIX + '/snapshot/larvix';
const F = ROOT + '/package.json';
const D = ROOT + '/src';
const M = ROOT + '/missing';
const MM = ROOT + '/missing/x';
const FF = ROOT + '/package.json/x';
const FULL = ROOT + '/node_modules';
const X = ROOT + '/node_modules/less/bin/lessc';
// A package folder with a folder inside and no script that starts with #!.
const TREE = ROOT + '/node_modules/sax';
const NEW = ROOT + '/src/new';
const DISK_FILE = path.join(DISK, 'disk-file.txt');
const DISK_DIR = path.join(DISK, 'disk-dir');
const out = (name) => path.join(DISK, 'out', name);
const { O_RDONLY, O_TRUNC, O_CREAT, W_OK, R_OK, X_OK, COPYFILE_EXCL } = fs.constants;

fs.writeFileSync(DISK_FILE, 'disk bytes\n');
fs.mkdirSync(path.join(DISK_DIR, 'sub'), { recursive: true });
fs.writeFileSync(path.join(DISK_DIR, 'sub', 'a.txt'), 'a\n');
fs.mkdirSync(path.join(DISK, 'out'));

// The mount's prefix goes, and so do the random letters of mkdtemp's names.
const cut = (text) => (typeof text === 'string' ?
  text.split(PREFIX || '\0').join('').replace(/tmp-[A-Za-z0-9]{6}/g, 'tmp-XXXXXX') : text);

// Success: what kind of value came back (descriptor numbers, dates and
// sizes of the tree differ between the runs and are not compared).
function shape(value) {
  if (value === undefined || value === null) return value === null ? 'null' : 'undefined';
  if (typeof value === 'number') return 'number';
  if (typeof value === 'string') return 'string ' + cut(value);
  if (typeof value === 'boolean') return String(value);
  if (value.constructor && value.constructor.name === 'Dir') return 'Dir ' + cut(value.path);
  if (value.constructor && value.constructor.name === 'StatFs') return 'StatFs ' + Object.keys(value).join(',');
  if (value.constructor && value.constructor.name === 'FSWatcher') return 'FSWatcher';
  return Object.prototype.toString.call(value);
}

// The official node's native removal reports a read-only file system with
// an empty code and a message without the code's name (the error number
// reaches it unmapped); such an error is read here as the EROFS it is.
function failure(error) {
  if (error.code === '' && / Read-only file system /.test(error.message)) {
    error = Object.assign(new Error(error.message.replace(/^, Unknown error: /, 'EROFS, ')),
      { code: 'EROFS', syscall: error.syscall, path: error.path });
  }
  return {
    code: error.code,
    syscall: error.syscall,
    path: cut(error.path),
    dest: cut(error.dest),
    message: cut(error.message),
  };
}


// The descriptor calls work on one open read-only descriptor of F.
let fd = null;
const withFd = (use) => () => {
  if (fd === null) fd = fs.openSync(F, 'r');
  return use(fd);
};

function listNames(dir) {
  const names = [];
  let entry;
  while ((entry = dir.readSync()) !== null) names.push(entry.name + (entry.isDirectory() ? '/' : ''));
  dir.closeSync();
  return names.sort().join(' ');
}

async function listNamesAsync(dir) {
  const names = [];
  for await (const entry of dir) names.push(entry.name + (entry.isDirectory() ? '/' : ''));
  return [names.sort().join(' '), cut(dir.path)].join(' @ ');
}

function watchAndClose(file) {
  const watcher = fs.watch(file);
  watcher.unref();
  watcher.ref();
  return new Promise((resolve) => {
    watcher.on('close', () => resolve('closed'));
    watcher.close();
  });
}

const calls = [
  // open: flags that write or create
  ['openSync w', () => fs.openSync(F, 'w')],
  ['openSync a', () => fs.openSync(F, 'a')],
  ['openSync r+', () => fs.openSync(F, 'r+')],
  ['openSync wx existing', () => fs.openSync(F, 'wx')],
  ['openSync w folder', () => fs.openSync(D, 'w')],
  ['openSync r+ folder', () => fs.openSync(D, 'r+')],
  ['openSync w missing', () => fs.openSync(M, 'w')],
  ['openSync wx missing', () => fs.openSync(M, 'wx')],
  ['openSync r+ missing', () => fs.openSync(M, 'r+')],
  ['openSync w missing parent', () => fs.openSync(MM, 'w')],
  ['openSync w under a file', () => fs.openSync(FF, 'w')],
  ['openSync O_RDONLY|O_TRUNC', () => fs.openSync(F, O_RDONLY | O_TRUNC)],
  ['openSync O_CREAT on a folder', () => fs.openSync(D, O_RDONLY | O_CREAT)],
  ['openSync r', () => { const n = fs.openSync(F, 'r'); fs.closeSync(n); return 'opened'; }],
  ['open w', () => callback(fs.open, F, 'w')],
  ['open a missing', () => callback(fs.open, M, 'a')],
  ['promises.open w', () => fs.promises.open(F, 'w')],
  ['promises.open wx missing parent', () => fs.promises.open(MM, 'wx')],
  ['createWriteStream', () => new Promise((resolve, reject) => {
    fs.createWriteStream(F).on('error', reject).on('open', () => resolve('opened'));
  })],
  // whole-file writes
  ['writeFileSync text', () => fs.writeFileSync(F, 'x')],
  ['writeFileSync bytes', () => fs.writeFileSync(F, Buffer.from('x'))],
  ['writeFileSync missing', () => fs.writeFileSync(M, 'x')],
  ['writeFileSync missing parent', () => fs.writeFileSync(MM, 'x')],
  ['writeFileSync folder', () => fs.writeFileSync(D, 'x')],
  ['writeFileSync under a file', () => fs.writeFileSync(FF, 'x')],
  ['writeFile', () => callback(fs.writeFile, F, 'x')],
  ['writeFile missing', () => callback(fs.writeFile, M, Buffer.from('x'))],
  ['promises.writeFile', () => fs.promises.writeFile(F, 'x')],
  ['promises.writeFile missing', () => fs.promises.writeFile(M, 'x')],
  ['promises.writeFile folder', () => fs.promises.writeFile(D, 'x')],
  ['appendFileSync', () => fs.appendFileSync(F, 'x')],
  ['appendFileSync missing', () => fs.appendFileSync(M, 'x')],
  ['appendFile', () => callback(fs.appendFile, F, 'x')],
  ['promises.appendFile', () => fs.promises.appendFile(F, 'x')],
  ['truncateSync', () => fs.truncateSync(F)],
  ['truncateSync folder', () => fs.truncateSync(D)],
  ['truncateSync missing', () => fs.truncateSync(M)],
  ['truncate', () => callback(fs.truncate, F, 0)],
  ['promises.truncate', () => fs.promises.truncate(F)],
  // removal
  ['unlinkSync', () => fs.unlinkSync(F)],
  ['unlinkSync folder', () => fs.unlinkSync(D)],
  ['unlinkSync missing', () => fs.unlinkSync(M)],
  ['unlinkSync missing parent', () => fs.unlinkSync(MM)],
  ['unlink', () => callback(fs.unlink, F)],
  ['promises.unlink', () => fs.promises.unlink(F)],
  ['promises.unlink missing', () => fs.promises.unlink(M)],
  ['rmdirSync', () => fs.rmdirSync(D)],
  ['rmdirSync file', () => fs.rmdirSync(F)],
  ['rmdirSync missing', () => fs.rmdirSync(M)],
  ['rmdirSync full', () => fs.rmdirSync(FULL)],
  ['rmdir', () => callback(fs.rmdir, D)],
  ['promises.rmdir', () => fs.promises.rmdir(D)],
  ['rmSync file', () => fs.rmSync(F)],
  ['rmSync file force', () => fs.rmSync(F, { force: true })],
  ['rmSync folder', () => fs.rmSync(D)],
  ['rmSync folder recursive', () => fs.rmSync(D, { recursive: true })],
  ['rmSync folder recursive force', () => fs.rmSync(D, { recursive: true, force: true })],
  ['rmSync missing', () => fs.rmSync(M)],
  ['rmSync missing force', () => fs.rmSync(M, { force: true })],
  ['rmSync missing parent force', () => fs.rmSync(MM, { force: true, recursive: true })],
  ['rm file', () => callback(fs.rm, F)],
  ['rm missing force', () => callback(fs.rm, M, { force: true })],
  ['rm folder recursive', () => callback(fs.rm, D, { recursive: true, force: true })],
  ['promises.rm file', () => fs.promises.rm(F)],
  ['promises.rm missing', () => fs.promises.rm(M)],
  ['promises.rm missing force', () => fs.promises.rm(M, { force: true })],
  ['promises.rm folder', () => fs.promises.rm(D)],
  ['promises.rm folder recursive', () => fs.promises.rm(D, { recursive: true })],
  // folders
  ['mkdirSync existing', () => fs.mkdirSync(D)],
  ['mkdirSync existing recursive', () => fs.mkdirSync(D, { recursive: true })],
  ['mkdirSync root recursive', () => fs.mkdirSync(ROOT, { recursive: true })],
  ['mkdirSync file', () => fs.mkdirSync(F)],
  ['mkdirSync file recursive', () => fs.mkdirSync(F, { recursive: true })],
  ['mkdirSync missing', () => fs.mkdirSync(M)],
  ['mkdirSync missing recursive', () => fs.mkdirSync(M, { recursive: true })],
  ['mkdirSync missing parent', () => fs.mkdirSync(MM)],
  ['mkdirSync missing parent recursive', () => fs.mkdirSync(MM, { recursive: true })],
  ['mkdirSync under a file recursive', () => fs.mkdirSync(FF, { recursive: true })],
  ['mkdir existing', () => callback(fs.mkdir, D)],
  ['mkdir existing recursive', () => callback(fs.mkdir, D, { recursive: true })],
  ['mkdir missing', () => callback(fs.mkdir, M)],
  ['promises.mkdir existing recursive', () => fs.promises.mkdir(D, { recursive: true })],
  ['promises.mkdir missing parent recursive', () => fs.promises.mkdir(MM, { recursive: true })],
  ['promises.mkdir existing', () => fs.promises.mkdir(D)],
  ['mkdtempSync', () => fs.mkdtempSync(ROOT + '/tmp-')],
  ['mkdtempSync missing parent', () => fs.mkdtempSync(M + '/tmp-')],
  ['mkdtemp', () => callback(fs.mkdtemp, ROOT + '/tmp-')],
  ['promises.mkdtemp', () => fs.promises.mkdtemp(ROOT + '/tmp-')],
  ['mkdtempDisposableSync', () => fs.mkdtempDisposableSync(ROOT + '/tmp-')],
  ['promises.mkdtempDisposable', () => fs.promises.mkdtempDisposable(ROOT + '/tmp-')],
  // names: rename, links
  ['renameSync inside', () => fs.renameSync(F, NEW)],
  ['renameSync out to the disk', () => fs.renameSync(F, out('renamed'))],
  ['renameSync in from the disk', () => fs.renameSync(DISK_FILE, NEW)],
  ['renameSync missing', () => fs.renameSync(M, NEW)],
  ['renameSync missing parent', () => fs.renameSync(MM, NEW)],
  ['renameSync onto a folder', () => fs.renameSync(F, D)],
  ['rename', () => callback(fs.rename, F, NEW)],
  ['promises.rename', () => fs.promises.rename(F, NEW)],
  ['linkSync inside', () => fs.linkSync(F, NEW)],
  ['linkSync out to the disk', () => fs.linkSync(F, out('linked'))],
  ['linkSync in from the disk', () => fs.linkSync(DISK_FILE, NEW)],
  ['linkSync onto an existing file', () => fs.linkSync(DISK_FILE, F)],
  ['linkSync missing', () => fs.linkSync(M, NEW)],
  ['link', () => callback(fs.link, F, NEW)],
  ['promises.link', () => fs.promises.link(F, NEW)],
  ['symlinkSync', () => fs.symlinkSync('target', NEW)],
  ['symlinkSync onto an existing file', () => fs.symlinkSync('target', F)],
  ['symlinkSync missing parent', () => fs.symlinkSync('target', MM)],
  ['symlink', () => callback(fs.symlink, 'target', NEW)],
  ['promises.symlink', () => fs.promises.symlink('target', NEW)],
  ['readlinkSync file', () => fs.readlinkSync(F)],
  ['readlinkSync missing', () => fs.readlinkSync(M)],
  ['promises.readlink file', () => fs.promises.readlink(F)],
  // copies
  ['copyFileSync inside', () => fs.copyFileSync(F, NEW)],
  ['copyFileSync in from the disk', () => fs.copyFileSync(DISK_FILE, NEW)],
  ['copyFileSync onto an existing file', () => fs.copyFileSync(DISK_FILE, F)],
  ['copyFileSync onto an existing file EXCL', () => fs.copyFileSync(DISK_FILE, F, COPYFILE_EXCL)],
  ['copyFileSync into a missing parent', () => fs.copyFileSync(DISK_FILE, MM)],
  ['copyFileSync out of a missing file', () => fs.copyFileSync(M, out('never'))],
  ['copyFileSync out of a folder', () => fs.copyFileSync(D, out('never'))],
  ['copyFileSync out', () => fs.copyFileSync(X, out('copied-sync'))],
  ['copyFileSync out EXCL onto a file', () => fs.copyFileSync(F, DISK_FILE, COPYFILE_EXCL)],
  ['copyFile out', () => callback(fs.copyFile, X, out('copied-callback'))],
  ['copyFile in', () => callback(fs.copyFile, DISK_FILE, NEW)],
  ['promises.copyFile out', () => fs.promises.copyFile(F, out('copied-promise'))],
  ['promises.copyFile in', () => fs.promises.copyFile(DISK_FILE, NEW)],
  ['cpSync file in, missing folders', () => fs.cpSync(DISK_FILE, ROOT + '/a/b/c.txt')],
  ['cpSync file onto an existing file', () => fs.cpSync(DISK_FILE, F)],
  ['cpSync folder in', () => fs.cpSync(DISK_DIR, NEW, { recursive: true })],
  ['cpSync file out', () => fs.cpSync(X, out('cp-sync-file'))],
  ['cpSync folder out', () => fs.cpSync(TREE, out('cp-sync-folder'), { recursive: true })],
  ['cpSync folder out without recursive', () => fs.cpSync(D, out('never'))],
  ['cpSync missing out', () => fs.cpSync(M, out('never'))],
  ['cp file in, missing folders', () => callback(fs.cp, DISK_FILE, ROOT + '/a/b/c.txt')],
  ['cp folder out', () => callback(fs.cp, TREE, out('cp-callback-folder'), { recursive: true })],
  ['promises.cp file in, missing folders', () => fs.promises.cp(DISK_FILE, ROOT + '/a/b/c.txt')],
  ['promises.cp folder out', () => fs.promises.cp(TREE, out('cp-promise-folder'), { recursive: true })],
  ['promises.cp folder in', () => fs.promises.cp(DISK_DIR, NEW, { recursive: true })],
  // attributes
  ['chmodSync', () => fs.chmodSync(F, 0o600)],
  ['chmodSync missing', () => fs.chmodSync(M, 0o600)],
  ['chmodSync missing parent', () => fs.chmodSync(MM, 0o600)],
  ['chmod', () => callback(fs.chmod, F, 0o600)],
  ['promises.chmod', () => fs.promises.chmod(F, 0o600)],
  ['chownSync', () => fs.chownSync(F, 0, 0)],
  ['chown', () => callback(fs.chown, F, 0, 0)],
  ['promises.chown', () => fs.promises.chown(F, 0, 0)],
  ['lchownSync', () => fs.lchownSync(F, 0, 0)],
  ['promises.lchown', () => fs.promises.lchown(F, 0, 0)],
  ['utimesSync', () => fs.utimesSync(F, 1, 1)],
  ['utimes', () => callback(fs.utimes, F, 1, 1)],
  ['promises.utimes', () => fs.promises.utimes(F, 1, 1)],
  ['lutimesSync', () => fs.lutimesSync(F, 1, 1)],
  ['promises.lutimes', () => fs.promises.lutimes(F, 1, 1)],
  ['utimesSync missing', () => fs.utimesSync(M, 1, 1)],
  // access
  ['accessSync W_OK', () => fs.accessSync(F, W_OK)],
  ['accessSync W_OK folder', () => fs.accessSync(D, W_OK)],
  ['accessSync W_OK missing', () => fs.accessSync(M, W_OK)],
  ['accessSync R_OK', () => fs.accessSync(F, R_OK)],
  ['accessSync X_OK', () => fs.accessSync(X, X_OK)],
  ['accessSync X_OK not executable', () => fs.accessSync(F, X_OK)],
  ['access W_OK', () => callback(fs.access, F, W_OK)],
  ['promises.access W_OK', () => fs.promises.access(F, W_OK)],
  // descriptors opened read-only
  ['writeSync', withFd((n) => fs.writeSync(n, 'x'))],
  ['writeSync bytes', withFd((n) => fs.writeSync(n, Buffer.from('x'), 0, 1, 0))],
  ['writevSync', withFd((n) => fs.writevSync(n, [Buffer.from('x')]))],
  ['write', withFd((n) => callback(fs.write, n, 'x'))],
  ['writev', withFd((n) => callback(fs.writev, n, [Buffer.from('x')]))],
  ['writeFileSync descriptor', withFd((n) => fs.writeFileSync(n, 'x'))],
  ['appendFileSync descriptor', withFd((n) => fs.appendFileSync(n, Buffer.from('x')))],
  ['ftruncateSync', withFd((n) => fs.ftruncateSync(n))],
  ['ftruncate', withFd((n) => callback(fs.ftruncate, n, 0))],
  ['fchmodSync', withFd((n) => fs.fchmodSync(n, 0o600))],
  ['fchmod', withFd((n) => callback(fs.fchmod, n, 0o600))],
  ['fchownSync', withFd((n) => fs.fchownSync(n, 0, 0))],
  ['futimesSync', withFd((n) => fs.futimesSync(n, 1, 1))],
  ['fsyncSync', withFd((n) => fs.fsyncSync(n))],
  ['fsync', withFd((n) => callback(fs.fsync, n))],
  ['fdatasyncSync', withFd((n) => fs.fdatasyncSync(n))],
  ['fdatasync', withFd((n) => callback(fs.fdatasync, n))],
  // folder handles, file-system figures, watchers
  ['opendirSync', () => listNames(fs.opendirSync(D))],
  ['opendirSync path', () => { const dir = fs.opendirSync(D); dir.closeSync(); return dir.path; }],
  ['opendirSync missing', () => fs.opendirSync(M)],
  ['opendirSync recursive', () => {
    const dir = fs.opendirSync(TREE, { recursive: true });
    const names = [];
    for (let entry = dir.readSync(); entry !== null; entry = dir.readSync()) {
      names.push(path.relative(TREE, path.join(entry.parentPath, entry.name)));
    }
    dir.closeSync();
    return names.sort().join(' ');
  }],
  ['opendir missing', () => callback(fs.opendir, M)],
  ['promises.opendir recursive', async () => {
    const names = [];
    for await (const entry of await fs.promises.opendir(TREE, { recursive: true })) {
      names.push(path.relative(TREE, path.join(entry.parentPath, entry.name)));
    }
    return names.sort().join(' ');
  }],
  ['opendirSync file', () => fs.opendirSync(F)],
  ['opendir', () => callback(fs.opendir, ROOT + '/node_modules/mkdirp').then(listNamesAsync)],
  ['opendir read and close', () => callback(fs.opendir, D).then(async (dir) => {
    const first = await callback(dir.read.bind(dir));
    await dir.close();
    return typeof first.name;
  })],
  ['promises.opendir', () => fs.promises.opendir(D).then(listNamesAsync)],
  ['promises.opendir missing', () => fs.promises.opendir(M)],
  ['Dir closed twice', () => { const dir = fs.opendirSync(D); dir.closeSync(); dir.closeSync(); }],
  ['statfsSync', () => fs.statfsSync(D)],
  ['statfsSync bigint', () => typeof fs.statfsSync(F, { bigint: true }).bsize],
  ['statfsSync missing', () => fs.statfsSync(M)],
  ['statfs', () => callback(fs.statfs, F)],
  ['promises.statfs', () => fs.promises.statfs(D)],
  ['watch', () => watchAndClose(F)],
  ['watch folder', () => watchAndClose(D)],
  ['watch missing', () => fs.watch(M)],
  ['watchFile', () => { fs.watchFile(F, () => {}); fs.unwatchFile(F); return 'unwatched'; }],
  ['promises.watch aborted', async () => {
    const controller = new AbortController();
    const iterator = fs.promises.watch(F, { signal: controller.signal });
    controller.abort();
    for await (const event of iterator) return event;
    return 'ended';
  }],
];

(async () => {
  await runCalls(calls, shape, failure);
  if (fd !== null) fs.closeSync(fd);
})();
