#include "line_shape.h"

#include "format.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace larvix::image {
namespace {

void AppendU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The length of a UTF-8 sequence from its lead byte; a stray continuation
// byte counts as one, as the runtime's decoder replaces it by one unit.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

// The engine ends a line at "\n", at a "\r" that no "\n" follows, and at
// U+2028 and U+2029; positions count UTF-16 units, so a character beyond
// the basic plane counts twice.
std::string SourcelessCacheStripe(std::string_view text, std::string_view cache) {
  std::vector<std::uint32_t> ends;
  std::uint32_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = std::min(SequenceLength(lead), text.size() - i);
    const std::string_view sequence = text.substr(i, length);
    const bool ends_line =
        lead == '\n' || (lead == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) ||
        sequence == "\xe2\x80\xa8" || sequence == "\xe2\x80\xa9";
    if (ends_line) ends.push_back(units);
    units += length == 4 ? 2 : 1;
    i += length;
  }
  std::string stripe(format::kLineShapeMark);
  AppendU32(stripe, static_cast<std::uint32_t>(ends.size()));
  AppendU32(stripe, units);
  for (const std::uint32_t end : ends) AppendU32(stripe, end);
  stripe += cache;
  return stripe;
}

}  // namespace larvix::image
