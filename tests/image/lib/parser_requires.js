'use strict';
// The literal requests of scripts as a real parser sees them: the acorn
// parser the runtime carries (needs --expose-internals).  Reads a list of
// script paths on standard input; prints "FILE\tKIND\tJSON" lines in the
// form of `larvix-image --scan`, and "FILE\tunparsed" for a script the
// parser cannot read (not a script in the runtime's eyes either).
const fs = require('fs');
const acorn = require('internal/deps/acorn/acorn/dist/acorn');
const walk = require('internal/deps/acorn/acorn-walk/dist/walk');

function literalArgument(node) {
  if (node.arguments.length !== 1) return null;
  const [arg] = node.arguments;
  if (arg.type === 'Literal' && typeof arg.value === 'string') return arg.value;
  if (arg.type === 'TemplateLiteral' && arg.expressions.length === 0) return arg.quasis[0].value.cooked;
  return null;
}

function isIdentifier(node, name) { return node.type === 'Identifier' && node.name === name; }

function kindOf(callee) {
  if (isIdentifier(callee, 'require')) return 'require';
  if (callee.type === 'MemberExpression' && !callee.computed && !callee.optional &&
      isIdentifier(callee.object, 'require') && isIdentifier(callee.property, 'resolve')) {
    return 'require.resolve';
  }
  return null;
}

const out = [];
for (const file of fs.readFileSync(0, 'utf8').split('\n').filter(Boolean)) {
  let ast;
  try {
    ast = acorn.parse(fs.readFileSync(file, 'utf8'), {
      ecmaVersion: 'latest', sourceType: 'script', allowHashBang: true,
      allowReturnOutsideFunction: true, allowAwaitOutsideFunction: true,
    });
  } catch {
    out.push(`${file}\tunparsed`);
    continue;
  }
  const calls = [];
  walk.simple(ast, {
    CallExpression(node) {
      const kind = kindOf(node.callee);
      const value = kind && literalArgument(node);
      if (value !== null && kind) calls.push([node.start, `${file}\t${kind}\t${JSON.stringify(value)}`]);
    },
  });
  calls.sort((a, b) => a[0] - b[0]);
  for (const [, line] of calls) out.push(line);
}
process.stdout.write(out.join('\n') + (out.length ? '\n' : ''));
