// Laying out the payload and writing the index, the links map and the
// dictionary that describe it.
#ifndef LARVIX_IMAGE_LAYOUT_H_
#define LARVIX_IMAGE_LAYOUT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "format.h"

namespace larvix::image {

// One entity as it will be stored: its snapshot path and, for each store
// kind it has, the stripe's bytes before compression.
struct StoredEntity {
  std::string path;
  std::array<std::optional<std::string>, format::kStoreKindCount> stripes;
};

// A link's snapshot path and its target's.
using LinkPair = std::pair<std::string, std::string>;

struct StripePointer {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct PayloadLayout {
  std::string payload;        // every stripe, back to back
  std::vector<StripePointer> stripes;  // where each lies, in payload order
  std::string index_json;     // VIRTUAL_FILESYSTEM, [KEYS, STRIPES]
  std::string symlinks_json;  // SYMLINKS
  std::string dict_json;      // DICT, the segments as one string
  // Stored bytes per store kind (after compression), for the report.
  std::array<std::uint64_t, format::kStoreKindCount> bytes_by_kind{};
};

// Path segments and their short codes.  Codes are base-36 numerals of 0, 1,
// 2 ... in the order in which segments are first met, so they never collide
// with the codes the lookup invents at run time for unknown segments (from
// the dictionary's size plus one on).
class SegmentDictionary {
 public:
  // The coded form of a normal-form path: every segment, the empty one in
  // front of the leading "/" included, replaced by its code, joined by "/".
  std::string Code(const std::string& path);
  // The segments in code order, joined by the key separator, as a script
  // string literal.
  std::string Json() const;
  std::size_t size() const { return order_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> order_;  // segment, code
  std::unordered_map<std::string, std::string> codes_;
};

std::string Base36(std::uint64_t value);

// A JSON string that is also a valid script string literal (non-ASCII is
// escaped); an Error naming `what` when `text` is not valid UTF-8.
std::string ScriptSafeJsonString(const std::string& text, const std::string& what);

// Appends each entity's stripes in ascending kind order, compressed first
// when `mode` is not kNone, and writes the index with the keys in the same
// order.  With compression the index keys and the links are dictionary-coded.
PayloadLayout LayOutPayload(const std::vector<StoredEntity>& entities,
                            const std::vector<LinkPair>& links,
                            format::Compression mode);

// The reading side, for the image's own checks and reports.
struct IndexEntity {
  std::string key;  // as stored: dictionary-coded when the image is compressed
  std::array<std::optional<StripePointer>, format::kStoreKindCount> stripes;
};
// The entities of an index value, in entity order; an Error saying what is
// wrong when `index_json` is not an index.
std::vector<IndexEntity> ReadIndex(const std::string& index_json);
// The segments of a dictionary value, in code order (none for "").
std::vector<std::string> ReadDictionary(const std::string& dict_json);
// Turns a coded index key back into its path through the dictionary, whose
// segments stand at the places their codes name in base 36 ("?" for a code
// it lacks).
std::string DecodeKey(const std::string& key, const std::vector<std::string>& segments);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_LAYOUT_H_
