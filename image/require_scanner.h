// Finds the literal module requests of a script: the calls `require("x")`
// and `require.resolve("x")` whose one argument is a string literal (or a
// template literal without substitutions), outside comments.  The text is
// tokenized as JavaScript, so "require(" inside a string, a template, a
// regular-expression literal or a comment is never taken for a call.
#ifndef LARVIX_IMAGE_REQUIRE_SCANNER_H_
#define LARVIX_IMAGE_REQUIRE_SCANNER_H_

#include <string>
#include <string_view>
#include <vector>

namespace larvix::image {

struct RequireCall {
  std::string specifier;      // the literal's value, escapes decoded (UTF-8)
  bool resolve_only = false;  // require.resolve rather than require
  bool operator==(const RequireCall& other) const {
    return specifier == other.specifier && resolve_only == other.resolve_only;
  }
};

// The calls in source order.  Never fails: text that does not tokenize
// (a syntax error) yields the calls found up to where tokens stop making
// sense, which is what the runtime would reach before the same error.
std::vector<RequireCall> FindLiteralRequires(std::string_view source);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_REQUIRE_SCANNER_H_
