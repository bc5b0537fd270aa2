// Glob patterns over slash-separated relative paths, as npm's ignore files
// and the image maker's --include and --exclude use them.
//
// `*` matches any run of characters within one segment (dot-files too),
// `?` one character, `[...]` one of a class (`[!...]` or `[^...]` none of
// it, with ranges), `{a,b}` either alternative, and a whole segment `**`
// any number of segments, none included.  A backslash takes the next
// character as it is.
#ifndef LARVIX_IMAGE_GLOB_H_
#define LARVIX_IMAGE_GLOB_H_

#include <string>
#include <string_view>
#include <vector>

namespace larvix::image {

// The pattern with its braces expanded, left to right; an unclosed brace
// is taken as it is.
std::vector<std::string> ExpandBraces(const std::string& pattern);

// Whether the whole of `path` matches `pattern` (braces already expanded).
bool GlobMatches(std::string_view pattern, std::string_view path, bool ignore_case = false);

// Whether some path below the folder `folder` could match `pattern`: the
// folder's segments match the pattern's first ones, and pattern segments
// are left over (or a `**` takes the rest).
bool GlobCouldMatchBelow(std::string_view pattern, std::string_view folder,
                         bool ignore_case = false);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_GLOB_H_
