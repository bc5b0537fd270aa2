// The require scanner must find exactly the literal requests a script makes
// and never be fooled by text that only looks like a call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "require_scanner.h"

namespace larvix::image {
namespace {

// Two table-driven suites feed short JavaScript texts to ScanModuleRequests and compare what it
// returns with requests written out by hand. The first table is about require and require.resolve,
// the second about import, export and the syntax that marks a text as a module. Each row runs as
// its own test, and requests are compared by position, so their order in the source matters as
// much as their content. The first suite also demands that module_syntax stays false for its rows,
// while the second compares it with a flag in the row.
struct ScanCase {
  // Becomes the test's name once the generator below has cleaned it, so two rows must not differ
  // in punctuation alone: gtest refuses duplicate names in a suite.
  const char* name;
  const char* source;
  // Requests in source order. An empty list is a real expectation: the scan must report nothing.
  std::vector<ModuleRequest> expected;
};

// The specifier is the decoded text between the quotes, without the quotes themselves.
ModuleRequest Req(const char* specifier) { return {specifier, RequestKind::kRequire}; }
ModuleRequest Res(const char* specifier) { return {specifier, RequestKind::kRequireResolve}; }

const ScanCase kCases[] = {
    {"plain calls in order", "var a = require('a'); const b = require(\"./b\");",
     {Req("a"), Req("./b")}},
    {"require.resolve", "require.resolve('x/package.json')", {Res("x/package.json")}},
    {"line comment", "// require('no')\nrequire('yes')", {Req("yes")}},
    {"block comment", "/* require('no') */ require('yes') /* require('no2')", {Req("yes")}},
    {"comment inside the call", "require(/* why */ 'a' // here\n)", {Req("a")}},
    {"string holding a call", "var s = \"require('no')\"; require('yes')", {Req("yes")}},
    {"single-quoted string with escaped quote", "x('it\\'s require(\\'no\\')'); require('yes')",
     {Req("yes")}},
    {"template holding a call", "var t = `require('no')`; require('yes')", {Req("yes")}},
    {"template substitution is code", "var t = `a${require('inner')}b`;", {Req("inner")}},
    {"nested template in substitution",
     "`${ `${require('deep')}` }`; require('after')", {Req("deep"), Req("after")}},
    {"object literal braces inside substitution",
     "`${ {a: 1}.a }`; var r = /x/; require('after')", {Req("after")}},
    {"template without substitution as the argument", "require(`tpl`)", {Req("tpl")}},
    {"template with substitution is computed", "require(`./${name}.config`)", {}},
    {"regex holding a call", "var r = /require\\('no'\\)/g; require('yes')", {Req("yes")}},
    {"regex with a slash in a class", "var r = /[/]require('no')/; require('yes')",
     {Req("yes")}},
    {"regex holding a quote", "var r = /'/; require('yes'); var q = '/';", {Req("yes")}},
    {"regex after return", "function f() { return /'/.test(x) } require('yes')", {Req("yes")}},
    {"regex after typeof-like keywords", "x = typeof /'/; y = void /'/; require('yes')",
     {Req("yes")}},
    {"regex after a control header",
     "if (x) /'/.test(y); require('yes')", {Req("yes")}},
    {"division is no regex", "var a = b / 2; var c = d / require('yes');", {Req("yes")}},
    {"division after a call", "var q = f(1) / 2 /* ' */; require('yes')", {Req("yes")}},
    {"regex after a block", "{ } /'/; require('yes')", {Req("yes")}},
    {"division after an object literal", "var o = {} / 2; var s = '/'; require('yes')",
     {Req("yes")}},
    {"computed: concatenation", "require('a' + b); require(name); require('x', y)", {}},
    {"computed: parenthesised literal", "require(('a'))", {}},
    {"member named require is not the function",
     "module.require('no'); obj?.require('no2'); require('yes')", {Req("yes")}},
    {"property key named require", "var o = { require: 1 }; o.require; require('yes')",
     {Req("yes")}},
    {"member named resolve of another object", "foo.resolve('no'); x.require.resolve('no')",
     {}},
    {"built-in names are reported too", "require('fs'); require('node:path'); require('punycode')",
     {Req("fs"), Req("node:path"), Req("punycode")}},
    {"escapes decoded", "require('\\x61\\u0062\\u{63}')", {Req("abc")}},
    {"hashbang line", "#!/usr/bin/env node\nrequire('cli')", {Req("cli")}},
    {"spaces between the tokens", "require ( 'spaced' )", {Req("spaced")}},
    {"unterminated block comment ends the text", "require('a') /* require('b')", {Req("a")}},
    {"no-break space and line separator are blanks",
     "require(\xC2\xA0'a'\xE2\x80\xA8)", {Req("a")}},
    {"private field and optional call",
     "class A { #x = 1; m() { return this.#x / 2; } } require('yes')", {Req("yes")}},
};

class RequireScannerTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(RequireScannerTest, FindsExactlyTheLiteralRequests) {
  const ScanCase& c = GetParam();
  const ModuleScan scan = ScanModuleRequests(c.source);
  // No row in this table holds syntax that only a module may use, so require calls alone must not
  // raise the flag.
  EXPECT_FALSE(scan.module_syntax) << c.source;
  // Has to be an ASSERT: the loop below indexes both vectors with one counter and would read past
  // the end of expected if the scan found more.
  ASSERT_EQ(scan.requests.size(), c.expected.size()) << c.source;
  for (std::size_t i = 0; i < scan.requests.size(); ++i) {
    EXPECT_EQ(scan.requests[i].specifier, c.expected[i].specifier) << c.source;
    // Checked apart from the specifier, because require('x') and require.resolve('x') differ in
    // nothing else.
    EXPECT_EQ(scan.requests[i].kind, c.expected[i].kind) << c.source;
  }
}

// The last argument names each test after its row. Without it gtest would number them, and
// inserting a row would shift the names of those after it.
INSTANTIATE_TEST_SUITE_P(Cases, RequireScannerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScanCase>& info) {
                           std::string name = info.param.name;
                           // gtest accepts only letters, digits and underscores here, so
                           // "require.resolve" turns into require_resolve.
                           for (char& ch : name) {
                             // The cast matters where char is signed: isalnum is undefined for
                             // negative values other than EOF.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// The ES module forms, and whether the text holds syntax only a module may.
struct ModuleCase {
  const char* name;
  const char* source;
  // Holds static, dynamic and require requests in one list, ordered by where they stand in the
  // source and not grouped by kind.
  std::vector<ModuleRequest> expected;
  // Independent of the requests: "export default" expects none but is true, while
  // import('./lazy.js') expects one and is false, since scripts may use dynamic import.
  bool module_syntax;
};

// Also used for re-exports, as export * from './all.js' loads a module just as a static import
// does.
ModuleRequest Imp(const char* specifier) { return {specifier, RequestKind::kImport}; }
// Only the first argument has to be a literal: import('./d.json', {...}) is reported, whereas
// require('x', y) in the table above is not.
ModuleRequest Dyn(const char* specifier) { return {specifier, RequestKind::kDynamicImport}; }
ModuleRequest CjsReq(const char* specifier) { return {specifier, RequestKind::kRequire}; }

// The await rows turn on where a function ends. In async () => await g(), h = 1 the await belongs
// to the arrow body, so the flag stays false; in async () => g(); await f() the semicolon has
// closed the body, so the await is top-level and the flag is true. await(2), await[0] and await -
// 1 also parse with await as a plain name and prove nothing. A top-level const require counts
// because a CommonJS wrapper already has a parameter of that name; var may redeclare it, and a
// nested block or function may shadow it.
const ModuleCase kModuleCases[] = {
    {"default and named imports",
     "import a from 'a';\nimport { b, c as d } from \"./b.js\";\nimport * as e from 'e'",
     {Imp("a"), Imp("./b.js"), Imp("e")}, true},
    {"default with named and bare import", "import x, { y } from 'xy'; import './side.js';",
     {Imp("xy"), Imp("./side.js")}, true},
    {"import attributes", "import data from './d.json' with { type: 'json' };",
     {Imp("./d.json")}, true},
    {"re-exports", "export * from './all.js'; export { a } from 'a'; export * as ns from 'ns'",
     {Imp("./all.js"), Imp("a"), Imp("ns")}, true},
    {"local export has no request", "export const from = 'no'; export { x };\nfrom('no2')",
     {}, true},
    {"export default", "export default function f() {}", {}, true},
    {"multi-line import clause", "import {\n  a,\n  b,\n} from\n  'multi';", {Imp("multi")}, true},
    {"dynamic import in a script", "async function f() { return import('./lazy.js'); }",
     {Dyn("./lazy.js")}, false},
    {"dynamic import with options",
     "import('./d.json', { with: { type: 'json' } }); import(`./t.mjs`)",
     {Dyn("./d.json"), Dyn("./t.mjs")}, false},
    {"computed dynamic import", "import(name); import('./' + n); import(`./${n}.js`)", {}, false},
    {"import.meta", "const url = import.meta.url;", {}, true},
    {"import.meta inside a function", "function f() { return import.meta.dirname }", {}, true},
    {"member and key named import or export",
     "o.import('no'); o.export = 1; var k = { import: 1, export: 2 }; class C { import() {} }",
     {}, false},
    {"forms inside strings and comments",
     "var s = \"import a from 'no'\"; // export * from 'no'\n/* import('no') */ `import.meta`",
     {}, false},
    {"require next to import", "import a from 'a'; const b = require('b');",
     {Imp("a"), CjsReq("b")}, true},
    {"top-level await", "const v = await fetchIt();", {}, true},
    {"top-level await of an import", "const m = await import('./m.js');", {Dyn("./m.js")}, true},
    {"top-level for await", "for await (const x of xs) {}", {}, true},
    {"await inside an async function", "async function f() { await g(); }", {}, false},
    {"await inside an async arrow body", "const f = async () => await g(), h = 1;", {}, false},
    {"await inside an async method", "const o = { async m() { await g(); } };", {}, false},
    {"await inside a callback",
     "items.forEach(async (x) => { await x; }); if (a) { b(); }", {}, false},
    {"await after a concise arrow ends", "const f = async () => g(); await f();", {}, true},
    {"await as a script identifier", "var await = 1; await(2); await[0]; await - 1;", {}, false},
    {"top-level const of a wrapper name",
     "import { createRequire } from 'module';\nconst require = createRequire(import.meta.url);",
     {Imp("module")}, true},
    {"wrapper name alone", "const require = 1;", {}, true},
    {"every kind in source order",
     "import a from 'a'; import('b'); require('c'); require.resolve('e'); export * from 'd'",
     {Imp("a"), Dyn("b"), CjsReq("c"), {"e", RequestKind::kRequireResolve}, Imp("d")}, true},
    {"wrapper name in a block is allowed", "{ const module = 1; } function f() { let exports; }",
     {}, false},
    {"var of a wrapper name is allowed", "var module = 1; let other = 2;", {}, false},
};

class ModuleScannerTest : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleScannerTest, FindsTheModuleFormsAndSyntax) {
  const ModuleCase& c = GetParam();
  const ModuleScan scan = ScanModuleRequests(c.source);
  // An EXPECT, so a wrong flag still lets the requests be compared in the same run.
  EXPECT_EQ(scan.module_syntax, c.module_syntax) << c.source;
  // Stops the test on a length mismatch, before the shared index can leave the shorter vector.
  ASSERT_EQ(scan.requests.size(), c.expected.size()) << c.source;
  for (std::size_t i = 0; i < scan.requests.size(); ++i) {
    EXPECT_EQ(scan.requests[i].specifier, c.expected[i].specifier) << c.source;
    EXPECT_EQ(scan.requests[i].kind, c.expected[i].kind) << c.source;
  }
}

// The prefix Cases can be used again because the full test name also contains the fixture's name.
INSTANTIATE_TEST_SUITE_P(Cases, ModuleScannerTest, ::testing::ValuesIn(kModuleCases),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             // Same cleaning as for the first table: "import.meta" becomes
                             // import_meta.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace larvix::image
