// How child processes are rewritten (see process/child_process.js, which
// installs these when child_process is first loaded): a program or shell
// command that names the runtime names this executable instead, and only a
// child that runs this executable itself carries the self-spawn mark.  A
// program of the snapshot, named as the program or as the first word of a
// shell command, starts from its disk copy (programStart, in
// process/program_copies.js). A late section.
//
// Takes from its caller: ARGV0, EXECPATH, INVOKE_NODEJS, ancestor, cloneArgs,
//   insideSnapshot, entrypoint, programStart

'use strict';

let childProcess = null;

const REPLACED_CHILD_OPERATIONS = [
  'spawn', 'spawnSync', 'execFile', 'execFileSync', 'exec', 'execSync', 'fork',
];
// The names under which a script may mean "the runtime", in the order
// they are tried. The entrypoint is missing in a child started without a
// script.
function selfNames() {
  return ['node', ARGV0, entrypoint(), EXECPATH]
    .filter((name) => typeof name === 'string' && name !== '');
}

function isSelfName(name) {
  return typeof name === 'string' && selfNames().includes(name);
}

// Starting the entry script by its own path means running it: the child
// gets the script as its first argument, since a marked child takes its
// first argument as the script to run.
function namesOnlyTheEntrypoint(name) {
  return name === entrypoint() && name !== 'node' && name !== ARGV0 &&
    name !== EXECPATH;
}

// The executable's path as a shell reads it: bare when it holds nothing a
// shell would split or expand, single-quoted otherwise.
const SHELL_SAFE = /^[A-Za-z0-9_@%+=:,./-]+$/;
function shellWord(text) {
  return SHELL_SAFE.test(text) ? text : "'" + text.replace(/'/g, "'\\''") + "'";
}

function doubleQuoted(text) {
  return '"' + text.replace(/[\\"$`]/g, '\\$&') + '"';
}

// The mark for a start of this executable whose first argument is
// `first`: a runtime option asks for a plain runtime, anything else (a
// script, "-" for standard input, nothing) for a packaged child.  None
// when the caller asked for a plain runtime itself.
function markFor(first, plainAsked) {
  if (plainAsked) return null;
  return typeof first === 'string' && first.length > 1 && first[0] === '-'
    ? INVOKE_NODEJS
    : EXECPATH;
}

// The first word of the rest of a shell command, as far as telling an
// option from a script goes.
function firstShellWord(rest) {
  const word = /^["']?([^\s"']*)/.exec(rest)[1];
  return word === '' ? undefined : word;
}

// The words that take the place of a self name at the start of a command:
// the mark, for this one command only, and this executable (with the
// entry script behind it when the name was that script's own path).
function replacementFor(name, quote, rest, plainAsked) {
  const scriptFirst = namesOnlyTheEntrypoint(name);
  const mark = markFor(scriptFirst ? name : firstShellWord(rest), plainAsked);
  const program = quote(EXECPATH);
  const start = mark === null ? program : 'RUR_EXECPATH=' + quote(mark) + ' ' + program;
  return scriptFirst ? start + ' ' + quote(name) : start;
}

// One way of writing one name: bare, in double quotes, or as JSON text,
// with the quoting its replacement uses.
function commandStartVariants(name) {
  return [
    [name, shellWord],
    ['"' + name + '"', doubleQuoted],
    [JSON.stringify(name), doubleQuoted],
  ];
}

// Rewrites list[index] when it begins with `written` as a whole word; the
// rest of the command stays as it is.
function replaceCommandStart(list, index, name, written, quote, plainAsked) {
  const command = list[index];
  let head = '';
  let rest = null;
  if (command.startsWith('"' + written + ' ')) {
    head = '"';
    rest = command.slice(written.length + 2);
  } else if (command.startsWith(written + ' ')) {
    rest = command.slice(written.length + 1);
  } else if (command !== written) {
    return false;
  }
  const replacement = replacementFor(name, quote, rest === null ? '' : rest, plainAsked);
  list[index] = head + replacement + (rest === null ? '' : ' ' + rest);
  return true;
}

// The first word of a shell command when it is a plain word, or a word
// quoted whole in single or double quotes, that ends where the shell ends
// it: a word with expansions, globs or an assignment in it is left alone.
const FIRST_WORD = /^(?:([^\s'"\\$`;&|<>()*?[\]#~=]+)|'([^']*)'|"((?:[^"\\$`]|\\[\\"$`])*)")(?=[\s;&|]|$)/;

// The words that start a snapshot program in a shell: its disk copy, or
// this executable, marked, with a script for the runtime behind it.
function snapshotProgramWords(name, plainAsked) {
  if (!insideSnapshot(name)) return null;
  const start = programStart(name, plainAsked);
  if (start === null) return null;
  if (start.copy !== undefined) return shellWord(start.copy);
  return 'RUR_EXECPATH=' + shellWord(EXECPATH) + ' ' + shellWord(EXECPATH) + ' ' + shellWord(name);
}

function rewriteSnapshotCommand(list, index, plainAsked) {
  const command = list[index];
  const word = FIRST_WORD.exec(command);
  if (word === null) return;
  const name = word[1] ?? word[2] ?? word[3].replace(/\\([\\"$`])/g, '$1');
  const replacement = snapshotProgramWords(name, plainAsked);
  if (replacement !== null) list[index] = replacement + command.slice(word[0].length);
}

// A shell command whose first word names the runtime starts this
// executable instead, and one whose first word is a snapshot program its
// copy. Only the start of the command is looked at.
function rewriteCommand(list, index, plainAsked) {
  const command = list[index];
  if (typeof command !== 'string' || command === '') return;
  for (const name of selfNames()) {
    for (const [written, quote] of commandStartVariants(name)) {
      if (replaceCommandStart(list, index, name, written, quote, plainAsked)) return;
    }
  }
  rewriteSnapshotCommand(list, index, plainAsked);
}

// A snapshot program named as the program starts from its copy, or as
// this executable running the script it is; answers the mark for the
// child, as rewriteProgram does.  The copy's child still gets the name as
// written for its argv[0] (unless the caller chose one), as it would from
// the disk, and so do the runtime's messages about it; the caller's
// options object is not changed for that.
function rewriteSnapshotProgram(list, options, plainAsked) {
  const name = list[0];
  if (!insideSnapshot(name)) return null;
  const start = programStart(name, plainAsked);
  if (start === null) return null;
  if (start.copy !== undefined) {
    list[0] = start.copy;
    if (options.argv0 === undefined && list.length > 2) {
      list[2] = Object.assign({}, options, { argv0: name });
    }
    return null;
  }
  list[0] = EXECPATH;
  list[1] = [name, ...list[1]];
  return EXECPATH;
}

// A program that names the runtime becomes this executable. Otherwise the
// command handed to a shell after "-c" (or to a command interpreter after
// "/c") is rewritten in the caller's own argument array; with `shell` set
// the program itself is such a command.  Answers the mark that the child
// itself gets in its environment (null for none).
function rewriteProgram(list, options, plainAsked) {
  const program = list[0];
  if (isSelfName(program)) {
    if (namesOnlyTheEntrypoint(program)) list[1] = [program, ...list[1]];
    if (!options.shell) {
      list[0] = EXECPATH;
      return markFor(list[1][0], plainAsked);
    }
    list[0] = shellWord(EXECPATH);
    const mark = markFor(firstShellWord(list[1].length > 0 ? list[1][0] : ''), plainAsked);
    if (mark !== null) list[0] = 'RUR_EXECPATH=' + shellWord(mark) + ' ' + list[0];
    return null;
  }
  let mark = null;
  if (options.shell) rewriteCommand(list, 0, plainAsked);
  else mark = rewriteSnapshotProgram(list, options, plainAsked);
  const args = list[1];
  for (let i = 1; i < args.length; i += 1) {
    if (args[i - 1] === '-c' || args[i - 1] === '/c') rewriteCommand(args, i, plainAsked);
  }
  return mark;
}

function isOptionsObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// How the runtime reads a (program, [args], [options], [callback]) call.
// execFile takes a callback right after the program or after the
// arguments; execFileSync only right after the program, and ignores it.
// spawn refuses a null options argument, execFile and fork take it as
// none.
const SPAWN_SHAPE = {
  callbackAfterProgram: false, callbackAfterArgs: false, nullOptionsRefused: true,
};
const EXEC_FILE_SHAPE = {
  callbackAfterProgram: true, callbackAfterArgs: true, nullOptionsRefused: false,
};
const EXEC_FILE_SYNC_SHAPE = {
  callbackAfterProgram: true, callbackAfterArgs: false, nullOptionsRefused: false,
};
const FORK_SHAPE = {
  callbackAfterProgram: false, callbackAfterArgs: false, nullOptionsRefused: false,
};

// Brings such a call to its full shape and answers its options object.
// A missing argument list counts as an empty one and missing options as
// none, as they do for the runtime. Answers null for shapes the runtime
// refuses, which then reach it untouched so that its own error is what
// the caller sees.
function placeProgramCall(list, shape) {
  const args = list[1];
  if (typeof args === 'function' && shape.callbackAfterProgram) {
    list.splice(1, 0, [], {});
    return list[2];
  }
  if (args == null) {
    list[1] = [];
  } else if (isOptionsObject(args)) {
    list.splice(1, 0, []);
  } else if (!Array.isArray(args)) {
    return null;
  }
  const options = list[2];
  if (options === undefined || (options === null && !shape.nullOptionsRefused)) {
    list[2] = {};
  } else if (typeof options === 'function' && shape.callbackAfterArgs) {
    list.splice(2, 0, {});
  } else if (!isOptionsObject(options)) {
    return null;
  }
  return list[2];
}

// Brings a (command, [options], [callback]) call to the full shape and
// answers its options object. The runtime copies whatever stands in the
// options place into a fresh object, so a value that is no object is
// copied the same way here.
function placeCommandCall(list) {
  const options = list[1];
  if (typeof options === 'function') {
    list.splice(1, 0, {});
  } else if (options == null) {
    list[1] = {};
  } else if (!isOptionsObject(options)) {
    list[1] = Object.assign({}, options);
  }
  return list[1];
}

// A caller asks for a plain runtime by handing its child the plain mark
// (in its own env, or in this process's environment when it gives none).
function asksForPlainRuntime(options) {
  const env = options.env || process.env;
  return env.RUR_EXECPATH === INVOKE_NODEJS;
}

// The process's own environment never gains the mark: a caller that hands
// over process.env itself gets a copy.  An env that is no object is read
// by its own keys, as the runtime reads it.
function placeMark(options, mark) {
  if (mark === null) return;
  if (!options.env || options.env === process.env || typeof options.env !== 'object') {
    options.env = Object.assign({}, options.env || process.env);
  }
  options.env.RUR_EXECPATH = mark;
}

function isProgramName(value) {
  return typeof value === 'string' && value !== '';
}

function programCall(name, shape) {
  const original = ancestor[name];
  return {
    [name]: function () {
      const list = cloneArgs(arguments);
      const options = isProgramName(list[0]) ? placeProgramCall(list, shape) : null;
      if (!options) return Reflect.apply(original, childProcess, arguments);
      placeMark(options, rewriteProgram(list, options, asksForPlainRuntime(options)));
      return Reflect.apply(original, childProcess, list);
    },
  }[name];
}

function commandCall(name) {
  const original = ancestor[name];
  return {
    [name]: function () {
      const list = cloneArgs(arguments);
      if (!isProgramName(list[0])) {
        return Reflect.apply(original, childProcess, arguments);
      }
      rewriteCommand(list, 0, asksForPlainRuntime(placeCommandCall(list)));
      return Reflect.apply(original, childProcess, list);
    },
  }[name];
}

function startsThisExecutable(options) {
  return options.execPath === undefined || options.execPath === EXECPATH;
}

// The runtime's fork starts its child through its own spawn, not through
// the module's, so it is marked here. Its program is this executable
// unless the caller names another; "node" still means this executable.
// A fork always names a module to run, so a child of this executable is
// a packaged one.
function fork() {
  const list = cloneArgs(arguments);
  const options = placeProgramCall(list, FORK_SHAPE);
  if (!options) return Reflect.apply(ancestor.fork, childProcess, arguments);
  if (isSelfName(options.execPath) && options.execPath !== EXECPATH) {
    list[2] = Object.assign({}, options, { execPath: EXECPATH });
  }
  if (startsThisExecutable(list[2]) && !asksForPlainRuntime(list[2])) {
    placeMark(list[2], EXECPATH);
  }
  // Without an execArgv of the caller's, the runtime's fork hands the child
  // this process's runtime options, ahead of the module path. Here those are
  // the options baked into this executable, which a child of it applies by
  // itself; handed over, they would stand behind the child's marker, and
  // the child would take the first of them for its script.
  if (list[2].execArgv === undefined && startsThisExecutable(list[2])) {
    list[2] = Object.assign({}, list[2], { execArgv: [] });
  }
  return Reflect.apply(ancestor.fork, childProcess, list);
}

// Replacing this process with another program (process.execve(program,
// argv, env)) is marked and rewritten as a child would be, so a program
// that names the runtime becomes this executable and runs the script it
// was given.  The argument vector
// keeps its first entry as the caller wrote it.
function execve(program, args, env) {
  if (!isProgramName(program) || (args !== undefined && !Array.isArray(args)) ||
      (env !== undefined && !isOptionsObject(env))) {
    return Reflect.apply(ancestor.execve, process, arguments);
  }
  const argv = args === undefined ? [] : args;
  const options = { env };
  const list = [program, argv.slice(1)];
  placeMark(options, rewriteProgram(list, {}, asksForPlainRuntime(options)));
  const first = argv.length > 0 ? argv[0] : list[0];
  const rewritten = argv.length === 0 && list[1].length === 0 ? [] : [first, ...list[1]];
  return Reflect.apply(ancestor.execve, process, [list[0], rewritten, options.env]);
}

// Installed when child_process is first loaded, before anyone gets it.
function install(exports) {
  childProcess = exports;
  for (const name of REPLACED_CHILD_OPERATIONS) ancestor[name] = childProcess[name];
  childProcess.spawn = programCall('spawn', SPAWN_SHAPE);
  childProcess.spawnSync = programCall('spawnSync', SPAWN_SHAPE);
  childProcess.execFile = programCall('execFile', EXEC_FILE_SHAPE);
  childProcess.execFileSync = programCall('execFileSync', EXEC_FILE_SYNC_SHAPE);
  childProcess.exec = commandCall('exec');
  childProcess.execSync = commandCall('execSync');
  childProcess.fork = fork;
}

return { install, execve };
