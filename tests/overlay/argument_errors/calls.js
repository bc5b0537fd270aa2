'use strict';
// The table of wrongly called file-system functions that the argument
// errors suite runs twice: in the official node against a read-only bind
// mount of the app tree, and in the packaged executable against /snapshot.
// Every call's outcome (the error's class, code and message, or what came
// back) is printed as one JSON line, with the mount's prefix cut from every
// text, so that the two runs compare line by line.
//
//   calls.js PREFIX
//
// PREFIX is what stands before /snapshot/larvix (empty in the packaged
// executable).
const fs = require('fs');
const { callback, runCalls } = require('../lib/call_table');
const fsp = require('fs/promises');

const [PREFIX] = process.argv.slice(2);
const ROOT = PREFIX + '/snapshot/larvix';
const F = ROOT + '/package.json';
const D = ROOT + '/src';
const M = ROOT + '/missing';
const FF = ROOT + '/package.json/nope';
const NUL = F + '\0x';
const FURL = new URL('file://' + F);

const cut = (text) => (typeof text === 'string' ? text.split(PREFIX || '\0').join('') : text);

function shape(value) {
  if (value === undefined || value === null) return String(value);
  if (typeof value === 'number') return 'number ' + (value > 2 ? 'n' : value);
  if (typeof value === 'string') return 'string ' + value.length;
  if (typeof value === 'boolean') return String(value);
  if (Buffer.isBuffer(value)) return 'Buffer ' + value.length;
  if (Array.isArray(value)) return 'Array ' + value.length;
  return Object.prototype.toString.call(value) + ' ' + (value.constructor && value.constructor.name);
}

// What a failure is, as a script sees it.  A missing snapshot path keeps
// the executable's own message, so only code and class are compared there.
function failure(error) {
  const own = error.code === 'ENOENT';
  return {
    name: error.name,
    class: error.constructor && error.constructor.name,
    code: error.code,
    // The bytes of a Buffer path are shown, and with them the mount's prefix.
    message: own ? undefined : cut(error.message).replace(/ Received <Buffer .*/, ''),
  };
}


// A readable descriptor of F, opened at first use, and a fresh one for
// calls that may leave it closed.
let shared = null;
const fd = () => {
  if (shared === null) shared = fs.openSync(F, 'r');
  return shared;
};
const buf = (n) => Buffer.alloc(n);

// A read stream's first event: its open, or the error it is destroyed with.
function streamOpened(file, options) {
  return new Promise((resolve, reject) => {
    const stream = fs.createReadStream(file, options);
    stream.on('error', reject).on('open', () => {
      stream.destroy();
      resolve('opened');
    });
  });
}

const calls = [
  // --- whole-file reads: encodings, flags, options, paths
  ['readFileSync unknown encoding', () => fs.readFileSync(F, 'nosuchenc')],
  ['readFileSync unknown encoding in options', () => fs.readFileSync(F, { encoding: 'nosuchenc' })],
  ['readFileSync encoding buffer', () => fs.readFileSync(F, 'buffer')],
  ['readFileSync encoding of another type', () => fs.readFileSync(F, { encoding: 5 })],
  ['readFileSync options a number', () => fs.readFileSync(F, 5)],
  ['readFileSync with a flag that writes', () => fs.readFileSync(F, { flag: 'w' })],
  ['readFileSync with a flag that appends', () => fs.readFileSync(F, { flag: 'a+' })],
  ['readFileSync of a missing file with a flag that creates', () => fs.readFileSync(M, { flag: 'wx' })],
  ['readFile with a flag that writes', () => callback(fs.readFile, F, { flag: 'r+' })],
  ['readFileSync unknown flag', () => fs.readFileSync(F, { flag: 'bad' })],
  ['readFileSync flag a number', () => fs.readFileSync(F, { flag: 1.5 })],
  ['readFileSync unknown flag, as text', () => fs.readFileSync(F, { encoding: 'utf8', flag: 'bad' })],
  ['readFileSync NUL in the path', () => fs.readFileSync(NUL)],
  ['readFileSync NUL in a Buffer path', () => fs.readFileSync(Buffer.from(NUL))],
  ['readFileSync URL with a host', () => fs.readFileSync(new URL('file://host' + F))],
  ['readFileSync URL with an encoded slash', () => fs.readFileSync(new URL('file://' + D + '%2Fbin.js'))],
  ['readFileSync URL', () => fs.readFileSync(FURL)],
  ['readFileSync folder', () => fs.readFileSync(D)],
  ['readFileSync missing', () => fs.readFileSync(M)],
  ['readFileSync under a file', () => fs.readFileSync(FF)],
  ['readFile unknown encoding', () => callback(fs.readFile, F, 'nosuchenc')],
  ['readFile encoding buffer', () => callback(fs.readFile, F, 'buffer')],
  ['readFile unknown flag', () => callback(fs.readFile, F, { flag: 'bad' })],
  ['readFile no callback', () => fs.readFile(F)],
  ['readFile callback not a function', () => fs.readFile(F, 'utf8', 'no')],
  ['readFile NUL in the path', () => callback(fs.readFile, NUL)],
  ['readFile under a file', () => callback(fs.readFile, FF)],
  ['readFile aborted signal', () => callback(fs.readFile, F, { signal: AbortSignal.abort() })],
  ['readFile signal not a signal', () => callback(fs.readFile, F, { signal: 'no' })],
  ['promises.readFile unknown encoding', () => fsp.readFile(F, 'nosuchenc')],
  ['promises.readFile encoding buffer', () => fsp.readFile(F, 'buffer')],
  ['promises.readFile unknown flag', () => fsp.readFile(F, { flag: 'bad' })],
  ['promises.readFile aborted signal', () => fsp.readFile(F, { signal: AbortSignal.abort() })],
  ['promises.readFile NUL in the path', () => fsp.readFile(NUL)],
  ['promises.readFile under a file', () => fsp.readFile(FF)],
  ['promises.readFile folder', () => fsp.readFile(D)],
  // --- open: flags and modes
  ['openSync unknown flag', () => fs.openSync(F, 'bad-flag')],
  ['openSync flags an object', () => fs.openSync(F, {})],
  ['openSync flags a fraction', () => fs.openSync(F, 1.5)],
  ['openSync mode text', () => fs.openSync(F, 'r', 'bad-mode')],
  ['openSync mode negative', () => fs.openSync(F, 'r', -1)],
  ['openSync mode too large', () => fs.openSync(F, 'r', 2 ** 32)],
  ['openSync mode an object', () => fs.openSync(F, 'r', {})],
  ['openSync mode octal text', () => { fs.closeSync(fs.openSync(F, 'r', '644')); return 'closed'; }],
  ['openSync NUL in the path', () => fs.openSync(NUL)],
  ['openSync missing', () => fs.openSync(M)],
  ['openSync under a file', () => fs.openSync(FF)],
  ['open unknown flag', () => callback(fs.open, F, 'bad-flag')],
  ['open mode text', () => callback(fs.open, F, 'r', 'bad-mode')],
  ['open no callback', () => fs.open(F, 'r')],
  ['open callback not a function', () => fs.open(F, 'r', 0o666, 'no')],
  ['open under a file', () => callback(fs.open, FF)],
  ['promises.open unknown flag', () => fsp.open(F, 'bad-flag')],
  ['promises.open mode text', () => fsp.open(F, 'r', 'bad-mode')],
  ['promises.open under a file', () => fsp.open(FF)],
  // --- reads of a descriptor: buffers, offsets, lengths, positions
  ['readSync length past the buffer', () => fs.readSync(fd(), buf(4), 0, 10, 0)],
  ['readSync offset past the buffer', () => fs.readSync(fd(), buf(4), 5, 1, 0)],
  ['readSync offset at the end', () => fs.readSync(fd(), buf(4), 4, 1, 0)],
  ['readSync offset at the end, nothing to read', () => fs.readSync(fd(), buf(4), 4, 0, 0)],
  ['readSync offset negative', () => fs.readSync(fd(), buf(4), -1, 1, 0)],
  ['readSync offset a fraction', () => fs.readSync(fd(), buf(4), 1.5, 1, 0)],
  ['readSync offset text', () => fs.readSync(fd(), buf(4), '1', 1, 0)],
  ['readSync length negative', () => fs.readSync(fd(), buf(4), 0, -1, 0)],
  ['readSync length a fraction', () => fs.readSync(fd(), buf(4), 0, 1.5, 0)],
  ['readSync position text', () => fs.readSync(fd(), buf(4), 0, 1, 'x')],
  ['readSync position -2', () => fs.readSync(fd(), buf(4), 0, 1, -2)],
  ['readSync position a fraction', () => fs.readSync(fd(), buf(4), 0, 1, 0.5)],
  ['readSync position past the largest integer', () => fs.readSync(fd(), buf(4), 0, 1, 2 ** 53)],
  ['readSync position bigint too large', () => fs.readSync(fd(), buf(4), 0, 1, 2n ** 63n)],
  ['readSync position bigint -2', () => fs.readSync(fd(), buf(4), 0, 1, -2n)],
  ['readSync buffer text', () => fs.readSync(fd(), 'text', 0, 1, 0)],
  ['readSync empty buffer', () => fs.readSync(fd(), buf(0), 0, 1, 0)],
  ['readSync empty buffer, nothing to read', () => fs.readSync(fd(), buf(0), 0, 0, 0)],
  ['readSync options offset past the buffer', () => fs.readSync(fd(), buf(4), { offset: 5 })],
  ['readSync options length past the buffer', () => fs.readSync(fd(), buf(4), { length: 5 })],
  ['readSync options not an object', () => fs.readSync(fd(), buf(4), 'no')],
  ['readSync options null', () => fs.readSync(fd(), buf(4), null)],
  ['read length past the buffer', () => callback(fs.read, fd(), buf(4), 0, 10, 0)],
  ['read offset past the buffer', () => callback(fs.read, fd(), buf(4), 5, 1, 0)],
  ['read offset negative', () => callback(fs.read, fd(), buf(4), -1, 1, 0)],
  ['read position text', () => callback(fs.read, fd(), buf(4), 0, 1, 'x')],
  ['read buffer text', () => callback(fs.read, fd(), 'text', 0, 1, 0)],
  ['read empty buffer', () => callback(fs.read, fd(), buf(0), 0, 1, 0)],
  ['read options not an object', () => callback(fs.read, fd(), buf(4), 'no')],
  ['read options offset past the buffer', () => callback(fs.read, fd(), { buffer: buf(4), offset: 5 })],
  ['read options buffer text', () => callback(fs.read, fd(), { buffer: 'text' })],
  ['read no callback', () => fs.read(fd(), buf(4), 0, 1, 0)],
  ['read callback not a function', () => fs.read(fd(), buf(4), 0, 1, 0, 'no')],
  ['readvSync buffers not an array', () => fs.readvSync(fd(), buf(4))],
  ['readvSync position text', () => fs.readvSync(fd(), [buf(4)], 'x')],
  ['readv buffers not an array', () => callback(fs.readv, fd(), buf(4))],
  ['handle.read length past the buffer', async () => {
    const handle = await fsp.open(F);
    try { return await handle.read(buf(4), 0, 10, 0); } finally { await handle.close(); }
  }],
  ['handle.read offset past the buffer', async () => {
    const handle = await fsp.open(F);
    try { return await handle.read(buf(4), 5, 1, 0); } finally { await handle.close(); }
  }],
  ['handle.read position text', async () => {
    const handle = await fsp.open(F);
    try { return await handle.read(buf(4), 0, 1, 'x'); } finally { await handle.close(); }
  }],
  // --- writes and changes through a read-only descriptor
  ['writeSync buffer a number', () => fs.writeSync(fd(), 5)],
  ['writeSync offset past the buffer', () => fs.writeSync(fd(), buf(4), 5, 1)],
  ['writeSync text', () => fs.writeSync(fd(), 'text')],
  ['write no callback', () => fs.write(fd(), buf(4))],
  ['write buffer a number', () => callback(fs.write, fd(), 5)],
  ['writevSync buffers not an array', () => fs.writevSync(fd(), buf(4))],
  ['writev no callback', () => fs.writev(fd(), [buf(4)])],
  ['ftruncateSync length text', () => fs.ftruncateSync(fd(), 'x')],
  ['ftruncate no callback', () => fs.ftruncate(fd(), 0)],
  ['fchmodSync mode text', () => fs.fchmodSync(fd(), 'bad-mode')],
  ['fchmod no callback', () => fs.fchmod(fd(), 0o644)],
  ['fchownSync uid text', () => fs.fchownSync(fd(), 'x', 0)],
  ['fchownSync gid out of range', () => fs.fchownSync(fd(), 0, -2)],
  ['futimesSync times text', () => fs.futimesSync(fd(), 'x', 'y')],
  ['futimes no callback', () => fs.futimes(fd(), 0, 0)],
  ['fsync no callback', () => fs.fsync(fd())],
  ['fdatasync no callback', () => fs.fdatasync(fd())],
  ['fstatSync', () => typeof fs.fstatSync(fd()).size],
  ['createReadStream start after end', () => streamOpened(F, { start: 5, end: 1 })],
  ['createReadStream start text', () => streamOpened(F, { start: 'x' })],
  ['createReadStream unknown encoding', () => streamOpened(F, { encoding: 'nosuchenc' })],
  ['createReadStream unknown flag', () => streamOpened(F, { flags: 'bad' })],
  ['createReadStream mode text', () => streamOpened(F, { mode: 'bad-mode' })],
  ['createReadStream NUL in the path', () => streamOpened(NUL)],
  ['createReadStream under a file', () => streamOpened(FF)],
  ['createReadStream missing', () => streamOpened(M)],
  // --- metadata
  ['statSync NUL in the path', () => fs.statSync(NUL)],
  ['statSync under a file', () => fs.statSync(FF)],
  ['statSync missing', () => fs.statSync(M)],
  ['statSync path a number', () => fs.statSync(Symbol.iterator)],
  ['stat no callback', () => fs.stat(F)],
  ['stat callback not a function', () => fs.stat(F, {}, 'no')],
  ['stat under a file', () => callback(fs.stat, FF)],
  ['lstatSync NUL in the path', () => fs.lstatSync(NUL)],
  ['lstatSync under a file', () => fs.lstatSync(FF)],
  ['lstat no callback', () => fs.lstat(F)],
  ['lstat under a file', () => callback(fs.lstat, FF)],
  ['fstat no callback', () => fs.fstat(fd())],
  ['fstat callback not a function', () => fs.fstat(fd(), {}, 'no')],
  ['promises.stat NUL in the path', () => fsp.stat(NUL)],
  ['promises.stat under a file', () => fsp.stat(FF)],
  ['promises.lstat under a file', () => fsp.lstat(FF)],
  ['accessSync mode text', () => fs.accessSync(F, 'r')],
  ['accessSync mode out of range', () => fs.accessSync(F, 8)],
  ['accessSync mode negative', () => fs.accessSync(F, -1)],
  ['accessSync NUL in the path', () => fs.accessSync(NUL)],
  ['accessSync under a file', () => fs.accessSync(FF)],
  ['access no callback', () => fs.access(F)],
  ['access mode text', () => callback(fs.access, F, 'r')],
  ['access under a file', () => callback(fs.access, FF)],
  ['promises.access mode text', () => fsp.access(F, 'r')],
  ['promises.access mode out of range', () => fsp.access(F, 8)],
  ['promises.access under a file', () => fsp.access(FF)],
  ['statfs no callback', () => fs.statfs(F)],
  ['statfs callback not a function', () => fs.statfs(F, {}, 'no')],
  ['statfs options then callback',
    () => callback(fs.statfs, F, {}).then((figures) => typeof figures.bsize)],
  ['existsSync NUL in the path', () => fs.existsSync(NUL)],
  ['existsSync under a file', () => fs.existsSync(FF)],
  ['exists no callback', () => fs.exists(F)],
  ['exists under a file', () => new Promise((resolve) => fs.exists(FF, resolve))],
  // --- listings
  ['readdirSync under a file', () => fs.readdirSync(FF)],
  ['readdirSync a file', () => fs.readdirSync(F)],
  ['readdirSync missing', () => fs.readdirSync(M)],
  ['readdirSync NUL in the path', () => fs.readdirSync(NUL)],
  ['readdirSync unknown encoding', () => fs.readdirSync(D, 'nosuchenc')],
  ['readdirSync unknown encoding in options', () => fs.readdirSync(D, { encoding: 'nosuchenc' })],
  ['readdirSync options a number', () => fs.readdirSync(D, 5)],
  ['readdirSync recursive not a boolean', () => fs.readdirSync(D, { recursive: 'yes' })],
  ['readdir under a file', () => callback(fs.readdir, FF)],
  ['readdir no callback', () => fs.readdir(D)],
  ['readdir callback not a function', () => fs.readdir(D, {}, 'no')],
  ['readdir unknown encoding', () => callback(fs.readdir, D, 'nosuchenc')],
  ['promises.readdir under a file', () => fsp.readdir(FF)],
  ['promises.readdir unknown encoding', () => fsp.readdir(D, 'nosuchenc')],
  ['opendirSync under a file', () => fs.opendirSync(FF)],
  ['opendirSync bufferSize zero', () => fs.opendirSync(D, { bufferSize: 0 })],
  ['opendirSync unknown encoding', () => fs.opendirSync(D, { encoding: 'nosuchenc' })],
  ['opendir no callback', () => fs.opendir(D)],
  ['promises.opendir under a file', () => fsp.opendir(FF)],
  // --- real paths and links
  ['realpathSync under a file', () => fs.realpathSync(FF)],
  ['realpathSync NUL in the path', () => fs.realpathSync(NUL)],
  ['realpathSync unknown encoding', () => fs.realpathSync(F, 'nosuchenc')],
  ['realpathSync options a number', () => fs.realpathSync(F, 5)],
  ['promises.realpath unknown encoding', () => fsp.realpath(F, 'nosuchenc')],
  ['realpath no callback', () => fs.realpath(F)],
  ['realpath under a file', () => callback(fs.realpath, FF)],
  ['promises.realpath under a file', () => fsp.realpath(FF)],
  ['readlinkSync under a file', () => fs.readlinkSync(FF)],
  ['readlinkSync NUL in the path', () => fs.readlinkSync(NUL)],
  ['readlinkSync unknown encoding', () => fs.readlinkSync(F, 'nosuchenc')],
  ['readlinkSync a file', () => fs.readlinkSync(F)],
];

(async () => {
  await runCalls(calls, shape, failure);
  if (shared !== null) fs.closeSync(shared);
})();
