#include "content.h"

#include "file_io.h"
#include "tree.h"

namespace larvix::image {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string_view SourcePrefixFor(const std::string& snapshot_path) {
  if (EndsWith(snapshot_path, "/node_modules/graceful-fs/graceful-fs.js")) {
    return kGracefulFsPrefix;
  }
  return {};
}

std::string StoredContent(const Entry& entry, bool cached_script) {
  std::string bytes = ReadWholeFile(entry.disk_path);
  if (cached_script && bytes.compare(0, kUtf8ByteOrderMark.size(),
                                     kUtf8ByteOrderMark) == 0) {
    bytes.erase(0, kUtf8ByteOrderMark.size());
  }
  // A cached script is compiled inside the module wrapper, where a hashbang
  // line is a syntax error (only a script's very first characters may be
  // one); turned into a line comment of the same length it keeps every
  // line and column where it was.
  if (cached_script && bytes.compare(0, 2, "#!") == 0) bytes.replace(0, 2, "//");
  const std::string_view prefix = SourcePrefixFor(entry.path);
  if (!prefix.empty()) bytes.insert(0, prefix);
  return bytes;
}

}  // namespace larvix::image
