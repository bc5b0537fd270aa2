// The shared libraries that a snapshot ELF file (an addon, a program) needs
// from the snapshot: those that its dynamic section names (DT_NEEDED) and
// that the system's loader would find through a search path relative to
// the file's own folder ($ORIGIN in DT_RPATH or DT_RUNPATH), and, the same
// way, those libraries' own.  The search follows the loader's order: an
// object's DT_RUNPATH, or without one its DT_RPATH and then those of the
// objects that loaded it.  Search paths that are not relative to an
// object's folder name disk folders, which the loader searches on its own.
// A late section.
//
// Takes from its caller: fs, path, insideSnapshot

'use strict';

const ELF_MAGIC = 0x7f454c46;
const PT_LOAD = 1;
const PT_DYNAMIC = 2;
const DT_NULL = 0;
const DT_NEEDED = 1;
const DT_STRTAB = 5;
const DT_RPATH = 15;
const DT_RUNPATH = 29;
const ORIGIN = /^\$(ORIGIN|\{ORIGIN\})(?=\/|$)/;

// Readers of the file's words in its own class (32 or 64 bits) and byte
// order.
function elfReader(bytes) {
  if (bytes.length < 64 || bytes.readUInt32BE(0) !== ELF_MAGIC) return null;
  const wide = bytes[4] === 2;
  const little = bytes[5] === 1;
  if ((bytes[4] !== 1 && !wide) || (bytes[5] !== 1 && bytes[5] !== 2)) return null;
  const u16 = (at) => (little ? bytes.readUInt16LE(at) : bytes.readUInt16BE(at));
  const u32 = (at) => (little ? bytes.readUInt32LE(at) : bytes.readUInt32BE(at));
  const u64 = (at) => Number(little ? bytes.readBigUInt64LE(at) : bytes.readBigUInt64BE(at));
  return { wide, u16, u32, word: wide ? u64 : u32 };
}

function programHeaders(bytes, elf) {
  const { wide, u16, u32, word } = elf;
  const offset = wide ? word(32) : u32(28);
  const size = u16(wide ? 54 : 42);
  const count = u16(wide ? 56 : 44);
  const headers = [];
  for (let i = 0; i < count; i += 1) {
    const at = offset + i * size;
    headers.push(wide
      ? { type: u32(at), offset: word(at + 8), address: word(at + 16), size: word(at + 32) }
      : { type: u32(at), offset: u32(at + 4), address: u32(at + 8), size: u32(at + 16) });
  }
  return headers;
}

// Where in the file a loaded address lies.
function fileOffset(headers, address) {
  for (const header of headers) {
    if (header.type === PT_LOAD && address >= header.address &&
        address < header.address + header.size) {
      return header.offset + (address - header.address);
    }
  }
  return -1;
}

function stringAt(bytes, at) {
  const end = bytes.indexOf(0, at);
  return bytes.toString('utf8', at, end === -1 ? bytes.length : end);
}

// The needed names and the search paths of an ELF file's dynamic section;
// null for a file that is no ELF file or has no readable dynamic section
// (a static program, a script).
function dynamicSection(bytes) {
  try {
    const elf = elfReader(bytes);
    if (elf === null) return null;
    const headers = programHeaders(bytes, elf);
    const dynamic = headers.find((header) => header.type === PT_DYNAMIC);
    if (dynamic === undefined) return null;
    const entrySize = elf.wide ? 16 : 8;
    const entries = [];
    let strings = -1;
    for (let at = dynamic.offset; at + entrySize <= dynamic.offset + dynamic.size; at += entrySize) {
      const tag = elf.word(at);
      const value = elf.word(at + entrySize / 2);
      if (tag === DT_NULL) break;
      if (tag === DT_STRTAB) strings = fileOffset(headers, value);
      else if (tag === DT_NEEDED || tag === DT_RPATH || tag === DT_RUNPATH) entries.push([tag, value]);
    }
    if (strings < 0) return null;
    const section = { needed: [], rpath: [], runpath: null };
    for (const [tag, value] of entries) {
      const text = stringAt(bytes, strings + value);
      if (tag === DT_NEEDED) section.needed.push(text);
      else if (tag === DT_RPATH) section.rpath.push(...text.split(':'));
      else section.runpath = (section.runpath || []).concat(text.split(':'));
    }
    return section;
  } catch (_) {
    // Cut short or out of bounds: the loader will say what it makes of it.
    return null;
  }
}

// The snapshot folders that a search path relative to the object's folder
// names, and how far above that folder each climbs at its highest.
function originFolders(object, entries) {
  const folders = [];
  for (const entry of entries) {
    const match = ORIGIN.exec(entry);
    if (match === null) continue;
    const rest = entry.slice(match[0].length);
    if (rest.includes('$')) continue;
    let depth = 0;
    let lowest = 0;
    for (const part of rest.split('/')) {
      if (part === '..') lowest = Math.min(lowest, --depth);
      else if (part !== '' && part !== '.') depth += 1;
    }
    folders.push({ folder: path.join(path.dirname(object.file), rest), ups: -lowest });
  }
  return folders;
}

// The folders the loader searches, in its order, for what `object` needs.
function searchFolders(object) {
  const dynamic = object.dynamic;
  if (dynamic.runpath !== null) return originFolders(object, dynamic.runpath);
  const folders = [];
  for (let at = object; at !== null; at = at.loader) {
    if (at.dynamic.runpath === null) folders.push(...originFolders(at, at.dynamic.rpath));
  }
  return folders;
}

function snapshotFile(file) {
  if (!insideSnapshot(file)) return false;
  const stats = fs.statSync(file, { throwIfNoEntry: false });
  return stats !== undefined && stats.isFile();
}

// For the file `file` with bytes `content`: the libraries it needs from the
// snapshot (each with its bytes), every climb of a search path above an
// object's folder, and each needed name that no snapshot folder on its
// search paths holds (the system may still have it).
function librariesOf(file, content) {
  const result = { libraries: [], searchClimbs: [], missing: [] };
  const first = dynamicSection(content);
  if (first === null) return result;
  const objects = [{ file, dynamic: first, loader: null }];
  const found = new Map();
  for (let i = 0; i < objects.length; i += 1) {
    const object = objects[i];
    const searched = searchFolders(object);
    const ownPaths = [...object.dynamic.rpath, ...(object.dynamic.runpath || [])];
    for (const { ups } of originFolders(object, ownPaths)) {
      result.searchClimbs.push({ folder: path.dirname(object.file), ups });
    }
    for (const name of object.dynamic.needed) {
      if (name.includes('/') || found.has(name)) continue;
      const place = searched.map(({ folder }) => path.join(folder, name)).find(snapshotFile);
      if (place === undefined) {
        result.missing.push({ name, neededBy: object.file, looked: searched.map(({ folder }) => folder) });
        found.set(name, null);
        continue;
      }
      found.set(name, place);
      if (place === file || result.libraries.some((library) => library.file === place)) continue;
      const bytes = fs.readFileSync(place);
      result.libraries.push({ file: place, content: bytes });
      const dynamic = dynamicSection(bytes);
      if (dynamic !== null) objects.push({ file: place, dynamic, loader: object });
    }
  }
  return result;
}

return { librariesOf };
