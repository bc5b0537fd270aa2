/*
 * Computes shortened SHA-256 hashes over the parts of an executable image, stores them as a table
 * at its end, and later checks a file against that table. When writing, MakeHashTable cuts the
 * image into regions with RegionsOf and adds one hash per payload stripe. When checking,
 * VerifyImage first needs HashTableSize to find a footer, then ReadHashTable to accept the table
 * itself, then compares the regions, and last the stripes. The stripes come last because their
 * positions and names are read from the index, which is itself one of the regions.
 */
#include "integrity.h"

#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <optional>

#include "error.h"
#include "file_io.h"
#include "format.h"
#include "prelude_frame.h"
#include "stamp.h"

namespace larvix::image {
namespace {

// The first eight bytes of the SHA-256 digest, read little-endian, so that
// PutU64 writes them back in digest order.
std::uint64_t HashOf(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // EVP_Digest returns 1 on success. A failure throws, since any value returned here would be
  // stored or compared as though it were a real hash.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw Error("SHA-256 is not available from the crypto library");
  }
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | digest[i];
  return value;
}

// Writes the lowest byte first whatever the byte order of the host: 258 becomes 02 01 00 00.
void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}
void PutU64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}
std::uint64_t GetU64(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  // The cast matters where char is signed: a byte of 0xff would otherwise widen to all ones and
  // overwrite the higher bytes already gathered.
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}
// Reads from the highest byte down, so 02 01 00 00 gives 0, 0, 1 and then 1 * 256 + 2 = 258. The
// caller must make sure that four bytes exist at `at`.
std::uint32_t GetU32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Offsets count from the start of the executable, not from the part the region belongs to.
struct Region {
  format::RegionKind kind;
  std::uint64_t offset, length, hash;
};

// The regions of a written image, the runtime cut around its prelude cache
// and the prelude around its index, so that each is named on its own.
std::vector<Region> RegionsOf(const WrittenImage& image) {
  std::vector<Region> regions;
  const auto add = [&](format::RegionKind kind, std::uint64_t offset, std::string_view bytes) {
    // Empty pieces get no record, so the number of regions varies from image to image and a reader
    // cannot expect every kind to be present.
    if (!bytes.empty()) regions.push_back({kind, offset, bytes.size(), HashOf(bytes)});
  };
  const std::string_view runtime = image.runtime;
  const auto cache_at = ReadStampedField(runtime, format::kPreludeCachePositionField);
  const auto cache_size = ReadStampedField(runtime, format::kPreludeCacheSizeField);
  // The runtime is cut only when both fields are found and describe a non-empty cache inside it;
  // otherwise it is hashed as one region. With a runtime of 1000 bytes and a cache of 100 at 600,
  // the regions are 0..600, 600..700 and 700..1000.
  if (cache_at && cache_size && cache_size->value > 0 && cache_at->value >= 0 &&
      static_cast<std::uint64_t>(cache_at->value + cache_size->value) <= runtime.size()) {
    const auto at = static_cast<std::size_t>(cache_at->value);
    const auto size = static_cast<std::size_t>(cache_size->value);
    add(format::kRegionRuntime, 0, runtime.substr(0, at));
    add(format::kRegionPreludeCache, at, runtime.substr(at, size));
    add(format::kRegionRuntime, at + size, runtime.substr(at + size));
  } else {
    add(format::kRegionRuntime, 0, runtime);
  }
  // The payload lies between the runtime and the prelude and gets no region of its own;
  // MakeHashTable hashes its stripes one by one instead.
  const std::uint64_t prelude_at = runtime.size() + image.payload.size();
  const std::string_view prelude = image.prelude;
  const std::size_t index_end = image.index_offset + image.index_size;
  add(format::kRegionPrelude, prelude_at, prelude.substr(0, image.index_offset));
  add(format::kRegionIndex, prelude_at + image.index_offset,
      prelude.substr(image.index_offset, image.index_size));
  add(format::kRegionPrelude, prelude_at + index_end, prelude.substr(index_end));
  add(format::kRegionStates, prelude_at + prelude.size(), image.states);
  return regions;
}

std::string RegionName(format::RegionKind kind) {
  switch (kind) {
    case format::kRegionRuntime: return "the runtime image";
    case format::kRegionPreludeCache: return "the prelude's code cache";
    case format::kRegionPrelude: return "the prelude";
    case format::kRegionIndex: return "the index";
    case format::kRegionStates: return "the region of preloaded start-up states";
  }
  return "an unknown region";
}

// The names must stay in the order of the stripe slots of an index entity, because CheckStripes
// uses one number for both. The number is not range-checked here.
std::string KindName(int kind) {
  static const char* const kNames[format::kStoreKindCount] = {
      "code cache", "content", "listing", "stat record", "stored answers", "function caches"};
  return kNames[kind];
}

// The end is exclusive: 100 bytes at 600 are shown as 600..700.
std::string Bytes(std::uint64_t from, std::uint64_t to) {
  return "bytes " + std::to_string(from) + ".." + std::to_string(to);
}

// The table as read from the end of a file.
struct ReadTable {
  std::vector<Region> regions;
  // In the order they were stored; a hash carries no key saying which stripe it belongs to.
  std::vector<std::uint64_t> stripe_hashes;
  std::uint64_t start = 0;  // where the table begins in the file
};

// nullopt when the footer's counts or the table's own hash do not hold.
std::optional<ReadTable> ReadHashTable(std::string_view file) {
  // Call this only after HashTableSize has returned a value for the same file: its size is
  // dereferenced below without a test, and its checks are what keep the footer and record
  // positions inside the file.
  const std::size_t footer_at = file.size() - format::kHashFooterSize;
  const std::uint32_t region_count = GetU32(file, footer_at);
  const std::uint64_t stripe_count = GetU64(file, footer_at + 8);
  const std::uint64_t table_hash = GetU64(file, footer_at + 16);
  const std::uint64_t records = *HashTableSize(file) - format::kHashFooterSize;
  ReadTable table;
  table.start = footer_at - records;
  // The hash covers the records and the first 16 bytes of the footer, which hold the two counts,
  // and stops just before the stored hash itself.
  if (HashOf(file.substr(table.start, records + 16)) != table_hash) return std::nullopt;
  std::size_t at = table.start;
  for (std::uint32_t i = 0; i < region_count; ++i, at += format::kHashRecordSize) {
    const std::uint32_t kind = GetU32(file, at);
    if (kind >= format::kRegionKindCount) return std::nullopt;
    table.regions.push_back({static_cast<format::RegionKind>(kind), GetU64(file, at + 8),
                             GetU64(file, at + 16), GetU64(file, at + 24)});
    if (table.regions.back().offset + table.regions.back().length > table.start) {
      return std::nullopt;
    }
  }
  // `at` carries on from the region loop, since the stripe hashes follow directly behind the last
  // region record.
  for (std::uint64_t i = 0; i < stripe_count; ++i, at += format::kStripeHashSize) {
    table.stripe_hashes.push_back(GetU64(file, at));
  }
  return table;
}

// The damaged regions, one line per kind.
std::map<format::RegionKind, std::string> DamagedRegions(std::string_view file,
                                                         const ReadTable& table) {
  std::map<format::RegionKind, std::string> damaged;
  for (const Region& region : table.regions) {
    if (HashOf(file.substr(region.offset, region.length)) == region.hash) continue;
    std::string& line = damaged[region.kind];
    // A kind can have several regions, such as the prelude on both sides of the index. The first
    // opens the bracket and later ones add a range, giving "the prelude (bytes 6000..6200, bytes
    // 6800..7000"; the loop below closes it.
    line += (line.empty() ? RegionName(region.kind) + " (" : ", ") +
            Bytes(region.offset, region.offset + region.length);
  }
  for (auto& [kind, line] : damaged) line += ") does not match its hash";
  return damaged;
}

// Each entity's stripes against their hashes, named by the entity's path.
void CheckStripes(std::string_view file, const ReadTable& table, std::uint64_t payload_at,
                  std::uint64_t prelude_at, const PreludePieces& pieces,
                  Verification& result) {
  const std::vector<IndexEntity> index = ReadIndex(pieces.values.index_json);
  std::vector<std::string> segments;
  // The dictionary is needed only to decode compressed keys; without compression the keys are used
  // as paths directly.
  if (pieces.values.docompress != 0) segments = ReadDictionary(pieces.values.dict_json);
  std::size_t count = 0;
  for (const IndexEntity& entity : index) {
    for (const auto& stripe : entity.stripes) count += stripe ? 1 : 0;
  }
  // Hashes are matched to stripes purely by position, so with differing counts no pairing would
  // mean anything. The check stops here and result.stripes stays 0.
  if (count != table.stripe_hashes.size()) {
    result.damaged.push_back("the index lists " + std::to_string(count) +
                             " stripes, the hash table " +
                             std::to_string(table.stripe_hashes.size()));
    return;
  }
  std::size_t next = 0;
  for (const IndexEntity& entity : index) {
    std::string kinds;
    for (int kind = 0; kind < format::kStoreKindCount; ++kind) {
      if (!entity.stripes[kind]) continue;
      const StripePointer& stripe = *entity.stripes[kind];
      // `next` advances for each stripe present, by entity and then by kind. This must be the same
      // order as image.stripes had when the table was written.
      const std::uint64_t hash = table.stripe_hashes[next++];
      const bool inside = stripe.offset + stripe.length <= prelude_at - payload_at;
      // `inside` is tested first because substr throws when its start lies past the end of the
      // file. The payload length cannot wrap below zero, as VerifyImage turns away a prelude that
      // starts before the payload.
      if (inside && HashOf(file.substr(payload_at + stripe.offset, stripe.length)) == hash) {
        continue;
      }
      kinds += (kinds.empty() ? "" : ", ") + KindName(kind) + " (" +
               Bytes(payload_at + stripe.offset, payload_at + stripe.offset + stripe.length) + ")";
    }
    if (kinds.empty()) continue;
    const std::string path =
        pieces.values.docompress != 0 ? DecodeKey(entity.key, segments) : entity.key;
    // Turns the last comma of the list into "and": "code cache (..), content (..), listing (..)"
    // ends in "content (..) and listing (..)". This relies on no kind name or byte range
    // containing a comma.
    const std::size_t last = kinds.rfind(", ");
    const bool several = last != std::string::npos;
    if (several) kinds.replace(last, 2, " and ");
    result.damaged.push_back(path + ": its " + kinds +
                             (several ? " do not match their hashes" : " does not match its hash"));
  }
  result.stripes = count;
}

}  // namespace

std::optional<std::uint64_t> HashTableSize(std::string_view file) {
  if (file.size() < format::kHashFooterSize ||
      file.substr(file.size() - format::kHashTableMagic.size()) != format::kHashTableMagic) {
    return std::nullopt;
  }
  const std::size_t footer_at = file.size() - format::kHashFooterSize;
  const std::uint64_t regions = GetU32(file, footer_at);
  const std::uint64_t stripes = GetU64(file, footer_at + 8);
  // Bounding the count first keeps the product below from wrapping: 2^61 stripes of 8 bytes each
  // would come to 0 and pass the size test.
  if (stripes > file.size() / format::kStripeHashSize) return std::nullopt;
  const std::uint64_t size = regions * format::kHashRecordSize +
                             stripes * format::kStripeHashSize + format::kHashFooterSize;
  if (size > file.size()) return std::nullopt;
  return size;
}

// Two regions and three stripes give 2 * 32 + 3 * 8 = 88 bytes of records, then 16 bytes of
// counts, the hash over those 104 bytes, and the magic.
std::string MakeHashTable(const WrittenImage& image) {
  const std::vector<Region> regions = RegionsOf(image);
  std::string table;
  table.reserve(regions.size() * format::kHashRecordSize +
                image.stripes.size() * format::kStripeHashSize + format::kHashFooterSize);
  for (const Region& region : regions) {
    PutU32(table, region.kind);
    // Fills the record up to 8 bytes so that the offset starts where ReadHashTable looks for it;
    // the reader ignores this value.
    PutU32(table, 0);
    PutU64(table, region.offset);
    PutU64(table, region.length);
    PutU64(table, region.hash);
  }
  for (const StripePointer& stripe : image.stripes) {
    PutU64(table, HashOf(image.payload.substr(stripe.offset, stripe.length)));
  }
  PutU32(table, static_cast<std::uint32_t>(regions.size()));
  PutU32(table, 0);
  PutU64(table, image.stripes.size());
  // The hash is computed before PutU64 appends anything, so it covers exactly what is in the table
  // so far. The order of these last lines is part of the format.
  PutU64(table, HashOf(table));
  table += format::kHashTableMagic;
  return table;
}

// Damage is reported in the result, while a file that has no table, or whose contents cannot be
// interpreted although the hashes match, raises an error.
Verification VerifyImage(const std::filesystem::path& path) {
  const std::string bytes = ReadWholeFile(path);
  const std::string_view file = bytes;
  const std::string name = path.string();
  if (!HashTableSize(file)) {
    throw FileError(name, "holds no hash table at its end (not an executable of this image "
                          "maker, made before it stored one, or cut short)");
  }
  Verification result;
  const std::optional<ReadTable> table = ReadHashTable(file);
  if (!table) {
    result.damaged.push_back("the hash table at the end of the file does not match its own "
                             "hash; nothing else can be checked");
    return result;
  }
  std::map<format::RegionKind, std::string> regions = DamagedRegions(file, *table);
  // The payload has no record, so its bounds come from its neighbours: it starts where the last
  // runtime or cache region ends and stops at the first prelude or index region. With a runtime
  // ending at 1000 and a prelude at 6000..7000, the payload is 1000..6000. The states lie behind
  // the prelude and must not widen it.
  std::uint64_t payload_at = 0, prelude_at = table->start, prelude_end = 0;
  for (const Region& region : table->regions) {
    const std::uint64_t end = region.offset + region.length;
    if (region.kind == format::kRegionRuntime || region.kind == format::kRegionPreludeCache) {
      payload_at = std::max(payload_at, end);
    } else if (region.kind != format::kRegionStates) {
      prelude_at = std::min(prelude_at, region.offset);
      prelude_end = std::max(prelude_end, end);
    }
    if (region.kind == format::kRegionPreludeCache) result.prelude_cache = true;
  }
  for (const auto& [kind, line] : regions) result.damaged.push_back(line);
  const std::string cannot = "the stripes cannot be named or checked without it";
  if (regions.count(format::kRegionIndex)) {
    result.damaged.back() += "; " + cannot;
    return result;
  }
  // With no prelude or index region at all, prelude_end is still 0 and lies below prelude_at, so
  // this case also ends without pieces.
  const std::optional<PreludePieces> pieces =
      prelude_at < payload_at || prelude_end < prelude_at
          ? std::nullopt
          : SplitPrelude(file.substr(prelude_at, prelude_end - prelude_at));
  if (!pieces) {
    // A prelude that cannot be split is explained by damage if its hash failed; if the hash holds,
    // the file was written that way, which is an error rather than damage.
    if (!regions.count(format::kRegionPrelude)) {
      throw FileError(name, "the prelude matches its hash but is not in its frame");
    }
    result.damaged.back() += "; it is not in its frame, and " + cannot;
    return result;
  }
  // An Error raised while the stripes are checked is thrown again as a FileError, so that the
  // message is tied to this file.
  try {
    CheckStripes(file, *table, payload_at, prelude_at, *pieces, result);
  } catch (const Error& error) {
    throw FileError(name, error.what());
  }
  return result;
}

}  // namespace larvix::image
