'use strict';
// Every carried tool, run from the executable as a user runs it, against the
// same package run by the machine's stock node from app/node_modules: same
// standard output, same standard error, same exit status, on real inputs
// (Bootstrap's LESS and CSS, lodash, files that the tool packages ship).
// Run through tools.test.sh, which installs the inputs first.

const test = require('node:test');
const assert = require('node:assert');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const h = require('./lib/harness');

const INPUTS = path.join(h.BUILD, 'tool-inputs/node_modules');
const TREE = path.join(h.APP_DIR, 'node_modules');
const SITE = path.join(__dirname, 'data/site');
const BOOTSTRAP = path.join(INPUTS, 'bootstrap');
const LODASH = path.join(INPUTS, 'lodash/lodash.js');

function freshDir(label) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `larvix-${label}-`));
}

// Runs the tool both ways, each in its own copy of the working folder when
// the tool writes files there, and compares the runs.
async function compareRuns(c) {
  const cwds = c.ownFolder ? [freshDir(c.tool.replace(/\W/g, '')), freshDir(c.tool.replace(/\W/g, ''))]
    : [c.cwd || os.tmpdir(), c.cwd || os.tmpdir()];
  try {
    const options = (cwd) => ({ cwd, input: c.input, stdoutToFile: c.stdoutToFile });
    const [mine, stock] = await Promise.all([
      h.runLarvix(c.tool, c.args, options(cwds[0])),
      h.runStock(c.tool, c.args, options(cwds[1])),
    ]);
    h.assertSameRun(mine, stock, { sortLines: c.sortLines, label: c.tool });
    if (c.check) c.check(mine, cwds[0], cwds[1]);
    return mine;
  } finally {
    if (c.ownFolder) for (const dir of cwds) fs.rmSync(dir, { recursive: true, force: true });
  }
}

function sameFile(rel) {
  return (run, mineDir, stockDir) => {
    const mine = fs.readFileSync(path.join(mineDir, rel));
    const stock = fs.readFileSync(path.join(stockDir, rel));
    assert.ok(mine.equals(stock), `${rel} differs between the runs (${mine.length} and ${stock.length} bytes)`);
  };
}

function stdoutIs(text) {
  return (run) => assert.strictEqual(run.stdout.toString(), text);
}

function stdoutStartsWith(text) {
  return (run) => assert.ok(run.stdout.toString().startsWith(text),
    `stdout starts ${JSON.stringify(run.stdout.toString().slice(0, 80))}, want ${JSON.stringify(text)}`);
}

function statusIs(status) {
  return (run) => assert.strictEqual(run.status, status);
}

function makeKeyFolder() {
  const dir = freshDir('sshpk');
  const { privateKey } = crypto.generateKeyPairSync('rsa', {
    modulusLength: 2048,
    privateKeyEncoding: { type: 'pkcs1', format: 'pem' },
    publicKeyEncoding: { type: 'spki', format: 'pem' },
  });
  fs.writeFileSync(path.join(dir, 'id_rsa'), privateKey, { mode: 0o600 });
  fs.writeFileSync(path.join(dir, 'message.txt'), 'signed by the tool test\n');
  return dir;
}

function startServer() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end(`hello from ${req.url}\n`);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('the real inputs are installed', () => {
  for (const file of [path.join(BOOTSTRAP, 'less/bootstrap.less'), LODASH]) {
    assert.ok(fs.existsSync(file), `${file} is missing: tests/tools/install-inputs.sh installs it`);
  }
});

test('each of the 17 tools runs as it does under the stock node', async (t) => {
  const keys = makeKeyFolder();
  const server = await startServer();
  const url = `http://127.0.0.1:${server.address().port}/greeting.txt`;
  let signature = null;
  const cases = [
    { tool: 'errno', args: ['ENOENT'], check: stdoutStartsWith('{\n  "errno": 34,\n  "code": "ENOENT"') },
    { tool: 'esparse', args: [path.join(BOOTSTRAP, 'js/alert.js')], check: stdoutStartsWith('{\n    "type": "Program"') },
    { tool: 'esvalidate', args: [path.join(BOOTSTRAP, 'js/alert.js'), path.join(TREE, 'tslib/tslib.es6.js')], check: statusIs(1) },
    { tool: 'image-size', args: [path.join(TREE, 'hawk/images/hawk.png')], check: (r) => assert.match(r.stdout.toString(), /297.*x.*103/) },
    { tool: 'js-yaml', args: [path.join(TREE, 'lesslint/lib/config.yml')], check: stdoutStartsWith('{\n  "import": true') },
    { tool: 'lessc', args: ['--version'], check: stdoutIs('lessc 4.1.2 (Less Compiler) [JavaScript]\n') },
    { tool: 'lesslint', args: [path.join(TREE, 'lesslint/test/fixture/hex-color.less')], check: (r) => assert.match(r.stdout.toString(), /hex-color: line 1, col 10/) },
    { tool: 'mime', args: ['bootstrap.min.css'], check: stdoutIs('text/css\n') },
    { tool: 'mkdirp', args: ['made/a/b/c'], ownFolder: true, check: (r, mine) => assert.ok(fs.statSync(path.join(mine, 'made/a/b/c')).isDirectory()) },
    { tool: 'needle', args: ['get', url], check: stdoutIs('hello from /greeting.txt\n\n') },
    { tool: 'semver', args: ['1.2.3', '2.0.0-rc.1', '0.9.0', '1.10.0', '-r', '>=1.0.0'], check: stdoutIs('1.2.3\n1.10.0\n') },
    { tool: 'sshpk-conv', args: ['-t', 'ssh', path.join(keys, 'id_rsa')], check: stdoutStartsWith('ssh-rsa AAAA') },
    { tool: 'sshpk-sign', args: ['-i', path.join(keys, 'id_rsa'), '-f', path.join(keys, 'message.txt')], check: (r) => { signature = r.stdout.toString().trim(); } },
    { tool: 'sshpk-verify', args: () => ['-i', path.join(keys, 'id_rsa'), '-s', signature, '-f', path.join(keys, 'message.txt')], check: statusIs(0) },
    { tool: 'uglifycss', args: [path.join(TREE, 'lesslint/node_modules/less/test/browser/css/urls.css')], check: statusIs(0) },
    { tool: 'uglifyjs', args: ['--version'], check: stdoutIs('uglify-js 3.15.2\n') },
    { tool: 'uuid', args: ['v5', 'hello', '6ba7b810-9dad-11d1-80b4-00c04fd430c8'], check: stdoutIs('9342d47a-1bab-5709-9869-c840b2eac501\n') },
  ];
  try {
    assert.strictEqual(cases.length, 17);
    for (const c of cases) {
      await t.test(c.tool, async () => {
        await compareRuns({ ...c, args: typeof c.args === 'function' ? c.args() : c.args });
      });
    }
  } finally {
    server.close();
    fs.rmSync(keys, { recursive: true, force: true });
  }
});

test('the nested .bin paths run their own package versions', async (t) => {
  const cases = [
    { tool: '../edp-core/node_modules/.bin/has-ansi', args: [], input: '\u001b[31mred\u001b[39m', check: statusIs(0) },
    { tool: '../edp-core/node_modules/.bin/semver', args: ['--help'], check: stdoutStartsWith('SemVer 4.3.6\n') },
    { tool: '../edp-core/node_modules/.bin/strip-ansi', args: [], input: '\u001b[31mred\u001b[39m\n', check: stdoutIs('red\n') },
    { tool: '../edp-core/node_modules/.bin/supports-color', args: ['--version'], check: stdoutIs('1.3.1\n') },
    { tool: '../js-yaml/node_modules/.bin/esparse', args: ['--version'], check: stdoutIs('ECMAScript Parser (using Esprima version 4.0.1 )\n\n') },
    { tool: '../js-yaml/node_modules/.bin/esvalidate', args: [path.join(TREE, 'tslib/tslib.es6.js')] },
    { tool: '../lesslint/node_modules/.bin/lessc', args: ['--version'], check: stdoutIs('lessc 2.7.3 (Less Compiler) [JavaScript]\n') },
  ];
  for (const c of cases) await t.test(c.tool, () => compareRuns(c));
});

test('the top-level names run the top-level copies', async (t) => {
  const cases = [
    { tool: 'semver', args: ['--help'], check: stdoutStartsWith('SemVer 5.7.1\n') },
    { tool: 'esparse', args: ['--version'], check: stdoutIs('ECMAScript Parser (using Esprima version 2.2.0 )\n\n') },
  ];
  for (const c of cases) await t.test(c.tool, () => compareRuns(c));
});

test('lessc compiles real multi-file projects byte for byte', async (t) => {
  const cases = [
    { label: 'Bootstrap 3.4.1 (about 40 imported files)', tool: 'lessc', args: [path.join(BOOTSTRAP, 'less/bootstrap.less')] },
    { label: 'Bootstrap theme, minified', tool: 'lessc', args: ['--compress', path.join(BOOTSTRAP, 'less/theme.less')] },
    { label: 'Bootstrap, stdout redirected to a file', tool: 'lessc', args: [path.join(BOOTSTRAP, 'less/bootstrap.less')], stdoutToFile: true },
    {
      label: 'a site on Bootstrap through --include-path, with partials',
      tool: 'lessc', cwd: SITE, args: [`--include-path=${INPUTS}`, 'site.less'],
    },
    {
      label: 'written to a file with a source map',
      tool: 'lessc', ownFolder: true,
      args: [`--include-path=${INPUTS}`, path.join(SITE, 'site.less'), 'out/site.css', '--source-map'],
      check: (r, mine, stock) => { sameFile('out/site.css')(r, mine, stock); sameFile('out/site.css.map')(r, mine, stock); },
    },
  ];
  for (const c of cases) {
    await t.test(c.label, async () => {
      const r = await compareRuns(c);
      assert.strictEqual(r.status, 0, h.describeRun(r));
    });
  }
});

test('uglifyjs compresses and mangles lodash (540 KB) byte for byte', async (t) => {
  const cases = [
    { label: 'file argument', tool: 'uglifyjs', args: [LODASH, '-c', '-m'] },
    { label: 'on standard input', tool: 'uglifyjs', args: ['-c'], input: fs.existsSync(LODASH) ? fs.readFileSync(LODASH) : '' },
  ];
  for (const c of cases) {
    await t.test(c.label, async () => {
      const r = await compareRuns(c);
      assert.strictEqual(r.status, 0, h.describeRun(r));
      assert.ok(r.stdout.length > 50 * 1024, `only ${r.stdout.length} bytes of output`);
    });
  }
});

test('uglifycss minifies Bootstrap\'s style sheet byte for byte', async () => {
  const r = await compareRuns({ tool: 'uglifycss', args: [path.join(BOOTSTRAP, 'dist/css/bootstrap.css')] });
  assert.strictEqual(r.status, 0, h.describeRun(r));
  assert.ok(r.stdout.length > 100 * 1024, `only ${r.stdout.length} bytes of output`);
});

test('lesslint reports its findings on real LESS as under the stock node', async (t) => {
  // lesslint exits with status 1 whenever it finds something; in folder
  // mode the order of its report varies from run to run. It also ends the
  // process while a long report is still on its way into a pipe (under any
  // runtime), so its report goes to a file, where every write completes.
  const cases = [
    { label: 'one file', tool: 'lesslint', args: [path.join(BOOTSTRAP, 'less/buttons.less')] },
    { label: 'hex-color rule, which loads less 2.7.3', tool: 'lesslint', args: [path.join(TREE, 'lesslint/test/fixture/hex-color.less')] },
    { label: 'a whole folder', tool: 'lesslint', cwd: INPUTS, args: ['bootstrap/less'], sortLines: true },
  ].map((c) => ({ ...c, stdoutToFile: true }));
  for (const c of cases) {
    await t.test(c.label, async () => {
      const r = await compareRuns(c);
      assert.strictEqual(r.status, 1, h.describeRun(r));
      assert.match(r.stdout.toString(), /WARN/);
    });
  }
});
