'use strict';
// The start-up script's sections share one scope, so nothing but their
// opening comments says what each takes from the others.  This reads those
// comments and the sections' code (parsed with the runtime's own acorn, run
// with --expose-internals) and prints one line per fault:
//   - a name used but not declared by the section, taken, or a global;
//   - a name taken from a section that does not give it, or from one that
//     comes later in sections.txt (or from a late section);
//   - a name given but not declared at the section's top level;
//   - a name of another section assigned, or a let or var binding given
//     (mutable state crosses sections only as a field of the one state
//     object, each field with one writer);
//   - a late section whose parameters, as its caller lists them, are not
//     what it takes.
// Usage: node --expose-internals section_interfaces.js PRELUDE_DIR FRAME_HEAD_FILE
const fs = require('fs');
const path = require('path');
const acorn = require('internal/deps/acorn/acorn/dist/acorn');

let [preludeDir, formatHeader] = process.argv.slice(2);

// --- The sections and their opening comments --------------------------------

function listSections() {
  const sections = [];
  for (const raw of fs.readFileSync(path.join(preludeDir, 'sections.txt'), 'utf8').split('\n')) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    const late = line.startsWith('late ');
    const name = late ? line.slice(5).trim() : line;
    sections.push({ name, late, text: fs.readFileSync(path.join(preludeDir, name), 'utf8') });
  }
  return sections;
}

// "// Takes from FILE: a, b," and "// Gives: a, b," lines, each continued
// by the comment lines indented under it.
function readInterface(section) {
  const takes = new Map();
  const gives = new Set();
  let current = null;
  for (const line of section.text.split('\n')) {
    if (!line.startsWith('//')) {
      if (line.trim() !== '' && line !== "'use strict';") break;
      continue;
    }
    const body = line.slice(2);
    const take = /^ Takes from (its caller|\S+):(.*)$/.exec(body);
    const give = /^ Gives:(.*)$/.exec(body);
    if (take) {
      if (!takes.has(take[1])) takes.set(take[1], new Set());
      current = { into: takes.get(take[1]), rest: take[2] };
    } else if (give) {
      current = { into: gives, rest: give[1] };
    } else if (current !== null && /^ {3,}\S/.test(body)) {
      current.rest = body;
    } else {
      current = null;
      continue;
    }
    for (const word of current.rest.split(/[,\s]+/)) {
      if (word !== '' && word !== 'nothing') current.into.add(word);
    }
  }
  return { takes, gives };
}

// --- Scope analysis ---------------------------------------------------------

function patternNames(node, out = []) {
  switch (node.type) {
    case 'Identifier': out.push(node.name); break;
    case 'ObjectPattern':
      for (const p of node.properties) patternNames(p.type === 'RestElement' ? p.argument : p.value, out);
      break;
    case 'ArrayPattern': for (const e of node.elements) if (e) patternNames(e, out); break;
    case 'AssignmentPattern': patternNames(node.left, out); break;
    case 'RestElement': patternNames(node.argument, out); break;
    default: break;
  }
  return out;
}

const FUNCTION_TYPES = new Set(['FunctionDeclaration', 'FunctionExpression', 'ArrowFunctionExpression']);

// var declarations and nested function declarations hoist to the function.
function hoistedNames(body, out = new Set()) {
  const visit = (node) => {
    if (!node || typeof node.type !== 'string') return;
    if (FUNCTION_TYPES.has(node.type) || node.type === 'ClassBody') return;
    if (node.type === 'VariableDeclaration' && node.kind === 'var') {
      for (const d of node.declarations) for (const n of patternNames(d.id)) out.add(n);
    }
    forEachChild(node, visit);
  };
  for (const statement of body) visit(statement);
  return out;
}

// Names a block declares for itself: let, const, class, and (strict code)
// its function declarations.
function blockNames(statements) {
  const out = new Set();
  for (const s of statements) {
    const node = s.type === 'ExportNamedDeclaration' ? s.declaration : s;
    if (!node) continue;
    if (node.type === 'VariableDeclaration' && node.kind !== 'var') {
      for (const d of node.declarations) for (const n of patternNames(d.id)) out.add(n);
    } else if ((node.type === 'FunctionDeclaration' || node.type === 'ClassDeclaration') && node.id) {
      out.add(node.id.name);
    }
  }
  return out;
}

function forEachChild(node, fn) {
  for (const key of Object.keys(node)) {
    if (key === 'type' || key === 'start' || key === 'end') continue;
    const value = node[key];
    if (Array.isArray(value)) {
      for (const v of value) if (v && typeof v.type === 'string') fn(v, key);
    } else if (value && typeof value.type === 'string') {
      fn(value, key);
    }
  }
}

// Every free reference of `program`: { name, write, node } for each use of
// a name that no scope inside the program declares.
function freeReferences(program, topNames) {
  const refs = [];
  const declared = (scopes, name) => scopes.some((s) => s.has(name));
  const reference = (node, scopes, write) => {
    if (!declared(scopes, node.name)) refs.push({ name: node.name, write, node });
  };
  // A pattern being assigned (not declared): its names are written, its
  // defaults and computed keys read.
  const assignTarget = (node, scopes) => {
    switch (node.type) {
      case 'Identifier': reference(node, scopes, true); break;
      case 'ObjectPattern':
        for (const p of node.properties) {
          if (p.type === 'RestElement') assignTarget(p.argument, scopes);
          else { if (p.computed) visit(p.key, scopes); assignTarget(p.value, scopes); }
        }
        break;
      case 'ArrayPattern': for (const e of node.elements) if (e) assignTarget(e, scopes); break;
      case 'AssignmentPattern': assignTarget(node.left, scopes); visit(node.right, scopes); break;
      case 'RestElement': assignTarget(node.argument, scopes); break;
      default: visit(node, scopes); break;
    }
  };
  // A declared pattern: only its defaults and computed keys are read.
  const declaredPattern = (node, scopes) => {
    switch (node.type) {
      case 'Identifier': break;
      case 'ObjectPattern':
        for (const p of node.properties) {
          if (p.type === 'RestElement') declaredPattern(p.argument, scopes);
          else { if (p.computed) visit(p.key, scopes); declaredPattern(p.value, scopes); }
        }
        break;
      case 'ArrayPattern': for (const e of node.elements) if (e) declaredPattern(e, scopes); break;
      case 'AssignmentPattern': declaredPattern(node.left, scopes); visit(node.right, scopes); break;
      case 'RestElement': declaredPattern(node.argument, scopes); break;
      default: break;
    }
  };
  const visitFunction = (node, scopes) => {
    const own = new Set();
    if (node.type === 'FunctionExpression' && node.id) own.add(node.id.name);
    for (const p of node.params) for (const n of patternNames(p)) own.add(n);
    if (node.type !== 'ArrowFunctionExpression') own.add('arguments');
    const inner = [...scopes, own];
    for (const p of node.params) declaredPattern(p, inner);
    if (node.body.type === 'BlockStatement') {
      const body = new Set([...hoistedNames(node.body.body), ...blockNames(node.body.body)]);
      for (const s of node.body.body) visit(s, [...inner, body]);
    } else {
      visit(node.body, inner);
    }
  };
  const visit = (node, scopes) => {
    switch (node.type) {
      case 'Identifier': reference(node, scopes, false); return;
      case 'FunctionDeclaration': case 'FunctionExpression': case 'ArrowFunctionExpression':
        visitFunction(node, scopes); return;
      case 'ClassDeclaration': case 'ClassExpression': {
        const own = new Set(node.id ? [node.id.name] : []);
        if (node.superClass) visit(node.superClass, scopes);
        visit(node.body, [...scopes, own]);
        return;
      }
      case 'BlockStatement': case 'StaticBlock':
        for (const s of node.body) visit(s, [...scopes, blockNames(node.body)]);
        return;
      case 'SwitchStatement': {
        visit(node.discriminant, scopes);
        const all = node.cases.flatMap((c) => c.consequent);
        const inner = [...scopes, blockNames(all)];
        for (const c of node.cases) {
          if (c.test) visit(c.test, inner);
          for (const s of c.consequent) visit(s, inner);
        }
        return;
      }
      case 'ForStatement': case 'ForInStatement': case 'ForOfStatement': {
        const head = node.type === 'ForStatement' ? node.init : node.left;
        const own = head && head.type === 'VariableDeclaration' && head.kind !== 'var'
          ? new Set(head.declarations.flatMap((d) => patternNames(d.id))) : new Set();
        const inner = [...scopes, own];
        forEachChild(node, (child, key) => {
          if ((key === 'left') && child.type !== 'VariableDeclaration') assignTarget(child, inner);
          else visit(child, inner);
        });
        return;
      }
      case 'CatchClause': {
        const own = new Set(node.param ? patternNames(node.param) : []);
        if (node.param) declaredPattern(node.param, [...scopes, own]);
        visit(node.body, [...scopes, own]);
        return;
      }
      case 'VariableDeclarator':
        declaredPattern(node.id, scopes);
        if (node.init) visit(node.init, scopes);
        return;
      case 'AssignmentExpression':
        assignTarget(node.left, scopes);
        visit(node.right, scopes);
        return;
      case 'UpdateExpression':
        if (node.argument.type === 'Identifier') reference(node.argument, scopes, true);
        else visit(node.argument, scopes);
        return;
      case 'MemberExpression':
        visit(node.object, scopes);
        if (node.computed) visit(node.property, scopes);
        return;
      case 'Property': case 'MethodDefinition': case 'PropertyDefinition':
        if (node.computed) visit(node.key, scopes);
        if (node.value) visit(node.value, scopes);
        return;
      case 'LabeledStatement': visit(node.body, scopes); return;
      case 'BreakStatement': case 'ContinueStatement': case 'MetaProperty': return;
      default: forEachChild(node, (child) => visit(child, scopes));
    }
  };
  for (const s of program.body) visit(s, [topNames]);
  return refs;
}

// The names a section binds with let or var at its top level: they can
// change after the section has run.
function mutableTopLevelNames(program) {
  const out = new Set();
  for (const s of program.body) {
    if (s.type === 'VariableDeclaration' && s.kind !== 'const') {
      for (const d of s.declarations) for (const n of patternNames(d.id)) out.add(n);
    }
  }
  return out;
}

function topLevelNames(program) {
  return new Set([...hoistedNames(program.body), ...blockNames(program.body)]);
}

// --- The checks -------------------------------------------------------------

const frameNames = () => /\(function\(([^)]*)\)[^]*?\(function \(([^)]*)\)/.exec(
  fs.readFileSync(formatHeader, 'utf8').replace(/"\s*\n\s*"/g, ''));
const globalNames = (frame = frameNames()) => new Set([
  ...Object.getOwnPropertyNames(globalThis),
  ...frame[1].split(',').map((n) => n.trim()),
  ...frame[2].split(',').map((n) => n.trim()),
  // The frame's last function, written by the image maker behind the body.
  'lateSectionTexts',
]);

function parse(section) {
  const options = { ecmaVersion: 'latest', sourceType: 'script', allowReturnOutsideFunction: true };
  return acorn.parse(section.text, options);
}

// The object literal a late section's caller hands to lateSection(name,
// () => ({ ... })): the names it passes, keyed by the section's name.
function lateSectionCalls(program) {
  const calls = new Map();
  const visit = (node) => {
    if (node.type === 'CallExpression' && node.callee.type === 'Identifier' &&
        node.callee.name === 'lateSection' && node.arguments[0] &&
        node.arguments[0].type === 'Literal' && node.arguments[1] &&
        node.arguments[1].type === 'ArrowFunctionExpression' &&
        node.arguments[1].body.type === 'ObjectExpression') {
      calls.set(node.arguments[0].value, node.arguments[1].body.properties
        .filter((p) => p.type === 'Property').map((p) => (p.key.type === 'Identifier' ? p.key.name : p.key.value)));
    }
    forEachChild(node, visit);
  };
  visit(program);
  return calls;
}

function check() {
  const GLOBALS = globalNames();
  const faults = [];
  const sections = listSections();
  const place = new Map(sections.map((s, i) => [s.name, i]));
  const parsed = new Map();
  for (const s of sections) {
    try {
      parsed.set(s.name, parse(s));
    } catch (e) {
      faults.push(`${s.name}: does not parse: ${e.message}`);
    }
  }
  const info = new Map();
  for (const s of sections) {
    if (!parsed.has(s.name)) continue;
    const program = parsed.get(s.name);
    info.set(s.name, { ...readInterface(s), top: topLevelNames(program) });
  }
  const callers = new Map();
  for (const [name, program] of parsed) {
    for (const [late, passed] of lateSectionCalls(program)) callers.set(late, { by: name, passed });
  }
  for (const s of sections) {
    if (!info.has(s.name)) continue;
    const { takes, gives, top } = info.get(s.name);
    const taken = new Map();
    for (const [from, names] of takes) {
      if (from === 'its caller') {
        if (!s.late) faults.push(`${s.name}: only a late section takes from its caller`);
        for (const n of names) taken.set(n, from);
        continue;
      }
      if (s.late) {
        faults.push(`${s.name}: a late section takes from its caller only, not from ${from}`);
        continue;
      }
      const source = info.get(from);
      if (!place.has(from)) {
        faults.push(`${s.name}: takes from ${from}, which is no section`);
        continue;
      }
      if (place.get(from) >= place.get(s.name)) {
        faults.push(`${s.name}: takes ${[...names].join(', ')} from ${from}, a later section`);
      } else if (sections[place.get(from)].late) {
        faults.push(`${s.name}: takes ${[...names].join(', ')} from ${from}, a late section`);
      }
      for (const n of names) {
        if (source && !source.gives.has(n)) faults.push(`${s.name}: takes ${n} from ${from}, which does not give it`);
        taken.set(n, from);
      }
    }
    const mutable = s.late ? new Set() : mutableTopLevelNames(parsed.get(s.name));
    for (const n of gives) {
      if (mutable.has(n)) faults.push(`${s.name}: gives ${n}, a binding that can change (shared state belongs in ${STATE_OBJECT})`);
      if (s.late) faults.push(`${s.name}: a late section gives nothing but what it returns; ${n} is its own`);
      else if (!top.has(n)) faults.push(`${s.name}: gives ${n}, which it does not declare at its top level`);
    }
    const program = parsed.get(s.name);
    const used = new Set();
    for (const ref of freeReferences(program, top)) {
      used.add(ref.name);
      const line = s.text.slice(0, ref.node.start).split('\n').length;
      if (taken.has(ref.name)) {
        if (ref.write) faults.push(`${s.name}:${line}: assigns ${ref.name}, which ${taken.get(ref.name)} owns`);
      } else if (!GLOBALS.has(ref.name)) {
        faults.push(`${s.name}:${line}: uses ${ref.name}, which it neither declares nor takes`);
      }
    }
    for (const n of taken.keys()) {
      if (!used.has(n) && !top.has(n)) faults.push(`${s.name}: takes ${n} but never uses it`);
    }
    if (s.late) {
      const caller = callers.get(s.name);
      if (!caller) {
        faults.push(`${s.name}: a late section that no section asks for`);
      } else {
        const passed = new Set(caller.passed);
        for (const n of taken.keys()) {
          if (!passed.has(n)) faults.push(`${s.name}: takes ${n}, which ${caller.by} does not pass`);
        }
        for (const n of passed) {
          if (!taken.has(n)) faults.push(`${s.name}: ${caller.by} passes ${n}, which it does not take`);
        }
      }
    }
  }
  faults.push(...stateWriterFaults(parsed));
  return faults;
}

// The fields of the one state object, as its declaration lists them, and
// the sections that assign each.
const STATE_OBJECT = 'runState';

function stateWriterFaults(parsed) {
  const faults = [];
  let fields = null;
  const writers = new Map();
  for (const [name, program] of parsed) {
    const visit = (node) => {
      if (node.type === 'VariableDeclarator' && node.id.type === 'Identifier' &&
          node.id.name === STATE_OBJECT && node.init && node.init.type === 'ObjectExpression') {
        fields = new Set(node.init.properties.map((p) => p.key.name));
      }
      const target = node.type === 'AssignmentExpression' ? node.left
        : node.type === 'UpdateExpression' ? node.argument : null;
      if (target && target.type === 'MemberExpression' && target.object.type === 'Identifier' &&
          target.object.name === STATE_OBJECT) {
        const field = target.computed ? '[computed]' : target.property.name;
        if (!writers.has(field)) writers.set(field, new Set());
        writers.get(field).add(name);
      }
      forEachChild(node, visit);
    };
    visit(program);
  }
  if (fields === null) return [`no section declares ${STATE_OBJECT} as an object literal`];
  for (const [field, by] of writers) {
    if (!fields.has(field)) faults.push(`${[...by].join(', ')}: assigns ${STATE_OBJECT}.${field}, which it does not list`);
    if (by.size > 1) faults.push(`${STATE_OBJECT}.${field} has more than one writer: ${[...by].join(', ')}`);
  }
  return faults;
}

if (require.main === module) {
  const faults = check();
  for (const f of faults) console.log(f);
  process.exitCode = faults.length === 0 ? 0 : 1;
} else {
  module.exports = {
    setPaths(dir, header) { preludeDir = dir; formatHeader = header; },
    listSections, readInterface, parse, freeReferences, topLevelNames, lateSectionCalls, globalNames,
  };
}
