// What a file's content stripe holds: its bytes as on disk, except for
// scripts that get a code cache (stored as UTF-8 text without a byte-order
// mark and with a hashbang line turned into a comment, the form that
// compiles inside the module wrapper) and the few files whose text the image
// maker rewrites.
#ifndef LARVIX_IMAGE_CONTENT_H_
#define LARVIX_IMAGE_CONTENT_H_

#include <string>
#include <string_view>

#include "tree.h"

namespace larvix::image {

// The statement put in front of graceful-fs's main file.  graceful-fs
// releases before 4 patch the `fs` module in place, which would undo the
// snapshot's own file-system layer; with such a release the module hands out
// the runtime's `fs` instead and returns before its own code runs.
inline constexpr std::string_view kGracefulFsPrefix =
    "if ((function isOld() {\n"
    "  var major = parseInt(String(require('./package.json').version)"
    ".split('.')[0], 10);\n"
    "  if (!(major < 4)) return false;\n"
    "  module.exports = require('fs');\n"
    "  return true;\n"
    "})()) return;\n";

// The prefix for a snapshot path, or an empty view when its text is kept.
std::string_view SourcePrefixFor(const std::string& snapshot_path);

// The stripe's bytes for `entry`, a file; `cached_script` is true for a
// script that gets a code cache.
std::string StoredContent(const Entry& entry, bool cached_script);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_CONTENT_H_
