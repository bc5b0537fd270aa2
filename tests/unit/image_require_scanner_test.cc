// The require scanner must find exactly the literal requests a script makes
// and never be fooled by text that only looks like a call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "require_scanner.h"

namespace larvix::image {
namespace {

struct ScanCase {
  const char* name;
  const char* source;
  std::vector<RequireCall> expected;
};

RequireCall Req(const char* specifier) { return {specifier, false}; }
RequireCall Res(const char* specifier) { return {specifier, true}; }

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
  const std::vector<RequireCall> found = FindLiteralRequires(c.source);
  ASSERT_EQ(found.size(), c.expected.size()) << c.source;
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].specifier, c.expected[i].specifier) << c.source;
    EXPECT_EQ(found[i].resolve_only, c.expected[i].resolve_only) << c.source;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RequireScannerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScanCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace larvix::image
