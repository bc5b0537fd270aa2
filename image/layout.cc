#include "layout.h"

#include <nlohmann/json.hpp>

#include "compress.h"
#include "error.h"

namespace larvix::image {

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
    return nlohmann::json(text).dump(-1, ' ', /*ensure_ascii=*/true);
  } catch (const nlohmann::json::exception&) {
    throw FileError(what, "the path is not valid UTF-8 and cannot be stored");
  }
}

std::string SegmentDictionary::Code(const std::string& path) {
  std::string coded;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string segment = path.substr(at, end - at);
    auto it = codes_.find(segment);
    if (it == codes_.end()) {
      if (segment == "__proto__") {
        // As a key of the dictionary's object literal it would set the
        // object's prototype instead of adding an entry.
        throw FileError(path, "a path segment named __proto__ cannot be "
                              "dictionary-coded; build without compression");
      }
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

std::string SegmentDictionary::Json() const {
  std::string json = "{";
  for (const auto& [segment, code] : order_) {
    if (json.size() > 1) json += ',';
    json += ScriptSafeJsonString(segment, segment) + ":" +
            ScriptSafeJsonString(code, code);
  }
  return json + "}";
}

PayloadLayout LayOutPayload(const std::vector<StoredEntity>& entities,
                            const std::vector<LinkPair>& links,
                            format::Compression mode) {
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
  layout.index_json = "{";
  std::size_t next = 0;
  for (const StoredEntity& entity : entities) {
    if (layout.index_json.size() > 1) layout.index_json += ',';
    layout.index_json += key_of(entity.path) + ":{";
    bool first = true;
    for (int kind = 0; kind < format::kStoreKindCount; ++kind) {
      if (!entity.stripes[kind]) continue;
      const std::string& bytes = stored[next++];
      if (!first) layout.index_json += ',';
      first = false;
      layout.index_json += "\"" + std::to_string(kind) + "\":[" +
                           std::to_string(layout.payload.size()) + "," +
                           std::to_string(bytes.size()) + "]";
      layout.payload += bytes;
      layout.bytes_by_kind[kind] += bytes.size();
    }
    layout.index_json += "}";
  }
  layout.index_json += "}";

  layout.symlinks_json = "{";
  for (const auto& [link, target] : links) {
    if (layout.symlinks_json.size() > 1) layout.symlinks_json += ',';
    layout.symlinks_json += key_of(link) + ":" + key_of(target);
  }
  layout.symlinks_json += "}";
  layout.dict_json = coded ? dictionary.Json() : "{}";
  return layout;
}

}  // namespace larvix::image
