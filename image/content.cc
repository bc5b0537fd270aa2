#include "content.h"

#include "file_io.h"

namespace larvix::image {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.substr(text.size() - tail.size()) == tail;
}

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
  const std::string_view prefix = SourcePrefixFor(entry.path);
  if (!prefix.empty()) bytes.insert(0, prefix);
  return bytes;
}

}  // namespace larvix::image
