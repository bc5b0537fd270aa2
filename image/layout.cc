/*
 * Packs the stripes of all entities into one payload, writes the texts by which a reader finds
 * them again, and reads those texts back. LayOutPayload compresses, joins and records the stripes
 * in one fixed order: entities as given, store kinds ascending. With compression on, paths pass
 * through a SegmentDictionary whose codes are places in the list that Json writes, and DecodeKey
 * undoes this with the segments from ReadDictionary. ReadIndex checks the shape of an index before
 * it turns the flat list of numbers into optional pointers.
 */
#include "layout.h"

#include <nlohmann/json.hpp>

#include "compress.h"
#include "error.h"

namespace larvix::image {

// Puts each digit in front, as the lowest comes out first: 36 gives "10". The loop runs at least
// once, so that 0 gives "0" and no code is ever empty.
std::string Base36(std::uint64_t value) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value % 36]);
    value /= 36;
  } while (value != 0);
  return out;
}

std::string ScriptSafeJsonString(const std::string& text, const std::string& what) {
  try {
    // dump throws on invalid UTF-8 with its default error handling, which is what the catch turns
    // into an error naming the path.
    return nlohmann::json(text).dump(-1, ' ', /*ensure_ascii=*/true);
  } catch (const nlohmann::json::exception&) {
    throw FileError(what, "the path is not valid UTF-8 and cannot be stored");
  }
}

// For "/a/b/a" the segments are "", "a", "b" and "a", coded on first use as 0, 1, 2 and 1, so the
// result is "0/1/2/1".
std::string SegmentDictionary::Code(const std::string& path) {
  std::string coded;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string segment = path.substr(at, end - at);
    auto it = codes_.find(segment);
    if (it == codes_.end()) {
      // The code is the segment's place in order_, so it must be taken before the segment is
      // appended. Json and DecodeKey both rely on that match.
      it = codes_.emplace(segment, Base36(order_.size())).first;
      order_.emplace_back(segment, it->second);
    }
    if (!coded.empty() || at != 0) coded += '/';
    coded += it->second;
    if (end == path.size()) break;
    at = end + 1;
  }
  return coded;
}

namespace {

// Strings joined by the key separator into one script string literal; each
// is checked on its own, so that an error names the path at fault.
class JoinedStringLiteral {
 public:
  void Add(const std::string& text, const std::string& what) {
    const std::string json = ScriptSafeJsonString(text, what);
    // Counts the texts instead of testing literal_ for emptiness: the first segment is often the
    // empty one, and it still needs a separator after it.
    if (count_++ > 0) literal_ += "\\u0000";
    // Drops the quotes around the JSON string; Literal puts one pair around the whole.
    literal_.append(json, 1, json.size() - 2);
  }
  std::string Literal() const { return "\"" + literal_ + "\""; }

 private:
  std::string literal_;
  std::size_t count_ = 0;
};

void AppendPointer(std::string& stripes, long long offset, long long length) {
  // The string starts as "[", so a size above 1 means that a pair is already there.
  if (stripes.size() > 1) stripes += ',';
  stripes += std::to_string(offset) + "," + std::to_string(length);
}

}  // namespace

std::string SegmentDictionary::Json() const {
  JoinedStringLiteral segments;
  for (const auto& [segment, code] : order_) segments.Add(segment, segment);
  return segments.Literal();
}

PayloadLayout LayOutPayload(const std::vector<StoredEntity>& entities,
                            const std::vector<LinkPair>& links,
                            format::Compression mode) {
  // This loop and the one that fills the payload must visit the stripes in the same order, because
  // stored[next++] pairs them up by position alone.
  std::vector<std::string> raw;
  for (const StoredEntity& entity : entities) {
    for (const auto& stripe : entity.stripes) {
      if (stripe) raw.push_back(*stripe);
    }
  }
  const std::vector<std::string> stored = CompressStripes(raw, mode);

  const bool coded = mode != format::Compression::kNone;
  SegmentDictionary dictionary;
  auto key_of = [&](const std::string& path) {
    return ScriptSafeJsonString(coded ? dictionary.Code(path) : path, path);
  };

  PayloadLayout layout;
  std::size_t total = 0;
  for (const auto& s : stored) total += s.size();
  layout.payload.reserve(total);
  JoinedStringLiteral keys;
  std::string stripes = "[";
  std::size_t next = 0;
  for (const StoredEntity& entity : entities) {
    keys.Add(coded ? dictionary.Code(entity.path) : entity.path, entity.path);
    for (int kind = 0; kind < format::kStoreKindCount; ++kind) {
      if (!entity.stripes[kind]) {
        // An absent kind still takes its two numbers, so that ReadIndex can find a stripe by
        // position.
        AppendPointer(stripes, format::kNoStripe, format::kNoStripe);
        continue;
      }
      const std::string& bytes = stored[next++];
      // The offset is the payload's size before the append: stripes of 10 and 5 bytes get the
      // pairs 0,10 and 10,5.
      AppendPointer(stripes, static_cast<long long>(layout.payload.size()),
                    static_cast<long long>(bytes.size()));
      layout.stripes.push_back({layout.payload.size(), bytes.size()});
      layout.payload += bytes;
      layout.bytes_by_kind[kind] += bytes.size();
    }
  }
  layout.index_json = "[" + keys.Literal() + "," + stripes + "]]";

  layout.symlinks_json = "{";
  for (const auto& [link, target] : links) {
    if (layout.symlinks_json.size() > 1) layout.symlinks_json += ',';
    layout.symlinks_json += key_of(link) + ":" + key_of(target);
  }
  layout.symlinks_json += "}";
  // Has to come after the links, since coding them can add segments to the dictionary.
  layout.dict_json = coded ? dictionary.Json() : "\"\"";
  return layout;
}

namespace {

std::vector<std::string> SplitKeys(const std::string& joined) {
  std::vector<std::string> keys;
  // Without this the loop would return one empty key for an empty string.
  if (joined.empty()) return keys;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = joined.find(format::kKeySeparator, at);
    keys.push_back(joined.substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) return keys;
    at = end + 1;
  }
}

}  // namespace

std::vector<IndexEntity> ReadIndex(const std::string& index_json) {
  const nlohmann::json index = nlohmann::json::parse(index_json, nullptr, false);
  if (index.is_discarded() || !index.is_array() || index.size() != 2 ||
      !index[0].is_string() || !index[1].is_array()) {
    throw Error("the index is not a [KEYS, STRIPES] pair");
  }
  const std::vector<std::string> keys = SplitKeys(index[0].get<std::string>());
  const nlohmann::json& stripes = index[1];
  constexpr std::size_t kPerEntity = 2 * format::kStoreKindCount;
  // Must hold before the loop below, which computes places in the array without checking them.
  // Each key owns two numbers per store kind.
  if (stripes.size() != keys.size() * kPerEntity) {
    throw Error("the index has " + std::to_string(keys.size()) + " keys but " +
                std::to_string(stripes.size()) + " stripe numbers");
  }
  std::vector<IndexEntity> entities(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    entities[i].key = keys[i];
    for (int kind = 0; kind < format::kStoreKindCount; ++kind) {
      const nlohmann::json& offset = stripes[i * kPerEntity + 2 * kind];
      const nlohmann::json& length = stripes[i * kPerEntity + 2 * kind + 1];
      if (!offset.is_number_integer() || !length.is_number_integer()) {
        throw Error("the index's stripe numbers of " + keys[i] + " are not integers");
      }
      // Tested before the sign check; the entity's pointer for this kind stays empty.
      if (offset.get<long long>() == format::kNoStripe) continue;
      if (offset.get<long long>() < 0 || length.get<long long>() < 0) {
        throw Error("the index has a negative stripe of " + keys[i]);
      }
      entities[i].stripes[kind] =
          StripePointer{offset.get<std::uint64_t>(), length.get<std::uint64_t>()};
    }
  }
  return entities;
}

std::string DecodeKey(const std::string& key, const std::vector<std::string>& segments) {
  std::string path;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = std::min(key.find('/', at), key.size());
    const std::string code = key.substr(at, end - at);
    std::size_t place = 0;
    // At most 11 digits, and 36 to the 11th is about 1.3e17, so the place of an accepted code does
    // not overflow 64 bits.
    bool known = !code.empty() && code.size() < 12;
    for (const char c : code) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : -1;
      if (digit < 0) known = false;
      place = place * 36 + static_cast<std::size_t>(digit < 0 ? 0 : digit);
    }
    // Tests the position, not whether path is empty, because the first segment may decode to
    // nothing: "0/1" with the segments "" and "a" gives "/a".
    if (at != 0) path += '/';
    path += known && place < segments.size() ? segments[place] : "?";
    if (end == key.size()) break;
    at = end + 1;
  }
  return path;
}

std::vector<std::string> ReadDictionary(const std::string& dict_json) {
  const nlohmann::json dict = nlohmann::json::parse(dict_json, nullptr, false);
  if (dict.is_discarded() || !dict.is_string()) {
    throw Error("the dictionary is not one string");
  }
  return SplitKeys(dict.get<std::string>());
}

}  // namespace larvix::image
