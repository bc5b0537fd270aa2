'use strict';

// Runs one carried tool in this very process: the launcher picks the tool's
// script, makes process.argv what the tool expects, and hands the process's
// main-module step over to that script.  The tool then owns the process: its
// streams, signals and exit status are the process's own, with nothing of
// the launcher in between.

const fs = require('fs');
const path = require('path');

const MANIFEST = path.join(__dirname, '../package.json');

// The image maker stores these scripts with a command table beside them to
// make a multi-call executable of a package's own commands: the table names
// the program and maps each command to its script, relative to the package
// folder above.  Without a table, the tools are the links of
// node_modules/.bin and the program is larvix.
const TABLE = readTable(path.join(__dirname, 'tools.json'));
const NAME = TABLE ? TABLE.program : 'larvix';
const TOOLS_DIR = TABLE ? path.join(__dirname, '..') : path.join(__dirname, '../node_modules/.bin');

function readTable(file) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
  try {
    return JSON.parse(text);
  } catch (_) {
    // Only the image maker writes the table: one that does not parse was
    // damaged after it was made.
    process.stderr.write(`${process.execPath}: damaged executable: the stored ${file} cannot be parsed\n`);
    process.exit(1);
  }
  return null;
}

const STATUS_USAGE = 2;
const STATUS_NO_TOOL = 127; // what a shell gives for a command it cannot find

// The names in node_modules/.bin, in the folder's (alphabetical) order;
// read once, since every run asks at least twice (its own name, the tool).
let knownToolNames = null;
function toolNames() {
  if (knownToolNames === null) {
    knownToolNames = (TABLE ? Object.keys(TABLE.tools) : fs.readdirSync(TOOLS_DIR)).sort();
  }
  return knownToolNames.slice();
}

function isToolName(name) {
  return typeof name === 'string' && name !== '' && !name.includes('/') &&
    name !== '.' && name !== '..' && toolNames().includes(name);
}

function toolList() {
  return toolNames().map((name) => '  ' + name + '\n').join('');
}

function usageText() {
  return `Usage: ${NAME} TOOL [ARGUMENT...]\n` +
    `       ${NAME} --help | --version | --list | --install DIR\n` +
    'Runs one of the carried tools with its arguments. Started under a tool\'s\n' +
    `name (a link or copy named ${TABLE ? toolNames()[0] : 'lessc'}, say), it runs that tool.\n` +
    '\n' +
    'Options, only in the first position:\n' +
    '  -h, --help       this text\n' +
    `  --version        the versions of ${NAME}, its runtime and every tool\n` +
    '  --list           the tool names, one per line\n' +
    '  --install DIR    a link to this executable in DIR for every tool\n' +
    '\n' +
    'Tools:\n' + toolList();
}

// path.join folds "." and ".." and a leading separator, so a name with a
// path still starts from the tools' folder (../less/bin/lessc works; under
// a table, the package folder).
function toolPath(bin) {
  if (TABLE && Object.prototype.hasOwnProperty.call(TABLE.tools, bin)) {
    return path.join(TOOLS_DIR, TABLE.tools[bin]);
  }
  return path.join(TOOLS_DIR, bin);
}

// The carried tree: every script this launcher may start lies in it.
const APP_DIR = path.join(__dirname, '..');

function isInside(file, folder) {
  return file === folder || file.startsWith(folder.endsWith('/') ? folder : folder + '/');
}

// A plain name must be one of the tools; a name with a path must lead to a
// file of the carried tree (through links, as the loader follows them): a
// path that climbs out of it would run whatever lies on the disk there,
// which is nobody's tool.
function findTool(bin) {
  if (!bin.includes('/')) return isToolName(bin) ? toolPath(bin) : null;
  const script = toolPath(bin);
  if (!isInside(script, APP_DIR)) return null;
  try {
    const real = fs.realpathSync(script);
    if (!isInside(real, fs.realpathSync(APP_DIR))) return null;
    return fs.statSync(real).isFile() ? script : null;
  } catch (_) {
    return null;
  }
}

function exec(bin, args) {
  if (bin === undefined || bin === null || bin === '') {
    process.stdout.write('exec warning: Missing binary!\n' + usageText());
    process.exitCode = STATUS_USAGE;
    return;
  }
  if (!Array.isArray(args)) {
    process.stdout.write('exec warning: Missing command arguments!\n');
    return;
  }
  const name = String(bin);
  const script = findTool(name);
  if (script === null) {
    process.stderr.write(`${NAME}: no tool named '${name}' (${NAME} --list shows them)\n`);
    process.exitCode = STATUS_NO_TOOL;
    return;
  }
  handOver(script, args);
}

// The tool sees the process as a run of its own script would show it:
// argv holds the executable, the tool's path and its arguments, and the
// launcher's modules are gone from the module cache.  Module.runMain called
// while the launcher runs as the main module names the script that takes
// over once the launcher has returned (run directly by a stock runtime,
// it runs that script at once).
function handOver(script, args) {
  process.argv.splice(1, process.argv.length - 1, script, ...args.map(String));
  delete require.cache[__filename];
  module.constructor.runMain(script);
}

// The launcher's version, the runtime's, and each tool's package.
function versionText() {
  const own = readManifest(MANIFEST);
  // A multi-call executable of a package begins with the package itself.
  const lines = [`${TABLE ? own.name : NAME} ${own.version} (runtime: Node.js ${process.version})`];
  for (const name of toolNames()) {
    const pkg = packageOf(toolPath(name));
    lines.push(`  ${name}: ${pkg ? `${pkg.name} ${pkg.version}` : 'unknown package'}`);
  }
  return lines.join('\n') + '\n';
}

function readManifest(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// The nearest package.json above the script a tool's link leads to.
function packageOf(link) {
  let dir;
  try {
    dir = path.dirname(fs.realpathSync(link));
  } catch (_) {
    return null;
  }
  for (;;) {
    const manifest = path.join(dir, 'package.json');
    if (fs.existsSync(manifest)) {
      const { name, version } = readManifest(manifest);
      if (name && version) return { name, version };
    }
    const parent = path.dirname(dir);
    if (parent === dir) return null;
    dir = parent;
  }
}

// Links named after every tool in DIR, each to this executable.  A name
// already taken by anything but such a link is left alone and reported.
function install(dir) {
  if (dir === undefined || dir === '') {
    process.stderr.write(`${NAME}: --install needs a folder (${NAME} --install DIR)\n`);
    return STATUS_USAGE;
  }
  try {
    fs.mkdirSync(dir, { recursive: true });
  } catch (err) {
    process.stderr.write(`${NAME}: cannot make the folder ${dir}: ${err.message}\n`);
    return 1;
  }
  let status = 0;
  for (const name of toolNames()) {
    const link = path.join(dir, name);
    const problem = placeLink(link, process.execPath);
    if (problem !== null) {
      process.stderr.write(`${NAME}: skipped ${link}: ${problem}\n`);
      status = 1;
    }
  }
  return status;
}

// Returns null once LINK is a link to TARGET, or why it was not touched.
// The new link is made under a temporary name and renamed over the old one,
// so LINK never goes missing, nor names a half-made file.
function placeLink(link, target) {
  if (!isFreeFor(link, target)) return 'it exists and is not a link to this executable';
  const temporary = path.join(path.dirname(link), `.${path.basename(link)}.${process.pid}.tmp`);
  try {
    fs.rmSync(temporary, { force: true });
    fs.symlinkSync(target, temporary);
    fs.renameSync(temporary, link);
    return null;
  } catch (err) {
    fs.rmSync(temporary, { force: true });
    return err.message;
  }
}

function isFreeFor(link, target) {
  let stats;
  try {
    stats = fs.lstatSync(link);
  } catch (err) {
    return err.code === 'ENOENT';
  }
  if (!stats.isSymbolicLink()) return false;
  try {
    return fs.realpathSync(link) === fs.realpathSync(target);
  } catch (_) {
    return false; // a dangling link is somebody else's
  }
}

// The whole command line: under a tool's name every word is the tool's;
// otherwise the launcher's own options stand first, then a tool name.
function run(argv, argv0) {
  const invokedAs = path.basename(String(argv0 || ''));
  if (isToolName(invokedAs)) {
    exec(invokedAs, argv.slice(2));
    return;
  }
  const [first, ...rest] = argv.slice(2);
  switch (first) {
    case '-h':
    case '--help':
      process.stdout.write(usageText());
      return;
    case '--version':
      process.stdout.write(versionText());
      return;
    case '--list':
      process.stdout.write(toolNames().join('\n') + '\n');
      return;
    case '--install':
      process.exitCode = install(rest[0]);
      return;
    default:
      exec(first, rest);
  }
}

module.exports = { exec, run, toolNames, TOOLS_DIR };
