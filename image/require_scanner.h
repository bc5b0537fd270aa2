// Finds the literal module requests of a script: the calls `require("x")`
// and `require.resolve("x")` whose one argument is a string literal (or a
// template literal without substitutions), outside comments, and for ES
// modules `import ... from "x"`, `import "x"`, `export ... from "x"` and
// `import("x")` (with or without options).  The text is tokenized as
// JavaScript, so "require(" inside a string, a template, a
// regular-expression literal or a comment is never taken for a call.
#ifndef LARVIX_IMAGE_REQUIRE_SCANNER_H_
#define LARVIX_IMAGE_REQUIRE_SCANNER_H_

#include <string>
#include <string_view>
#include <vector>

namespace larvix::image {

enum class RequestKind {
  kRequire,         // require("x")
  kRequireResolve,  // require.resolve("x")
  kImport,          // import ... from "x", import "x", export ... from "x"
  kDynamicImport,   // import("x"), import("x", options)
};

// "require", "require.resolve", "import" or "import()".
const char* RequestKindName(RequestKind kind);

struct ModuleRequest {
  std::string specifier;
  RequestKind kind = RequestKind::kRequire;
  bool operator==(const ModuleRequest& other) const {
    return specifier == other.specifier && kind == other.kind;
  }
};

struct ModuleScan {
  std::vector<ModuleRequest> requests;  // in source order
  // Syntax that only an ES module may hold: an import or export
  // declaration, import.meta, a top-level await (or for await), or a
  // top-level let/const/class of a name the CommonJS wrapper declares
  // (require, module, exports, __filename, __dirname).  A script with any
  // of these fails to compile as CommonJS, which is when the runtime takes
  // a file of no declared type for an ES module.
  bool module_syntax = false;
};

// All literal requests and the module-syntax verdict.  Never fails: text
// that does not tokenize (a syntax error) yields the requests found up to
// where tokens stop making sense, which is what the runtime would reach
// before the same error.
ModuleScan ScanModuleRequests(std::string_view source);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_REQUIRE_SCANNER_H_
