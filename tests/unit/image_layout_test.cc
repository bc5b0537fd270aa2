// Payload layout: stripes tile the payload in index order, compressed
// stripes decompress to their bytes, and coded keys map back to paths.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "compress.h"
#include "error.h"
#include "layout.h"

namespace larvix::image {
namespace {

using nlohmann::ordered_json;

// The argument order fixes the kind numbers: blob 0, content 1, links 2, stat 3, answers 4. An
// absent optional means no stripe of that kind, while an empty string is a stripe of length 0. The
// index holds six pairs per entity, so the sixth kind stays without a stripe here.
StoredEntity Entity(const std::string& path, std::optional<std::string> blob,
                    std::optional<std::string> content, std::optional<std::string> links,
                    std::optional<std::string> stat,
                    std::optional<std::string> answers = std::nullopt) {
  return {path, {blob, content, links, stat, answers}};
}

// The file comes before its parent directory on purpose, so a layout that sorted its entities
// would fail. The entries cover a file with cache and answers, a directory with links, an empty
// file and a link that has just a stat record.
std::vector<StoredEntity> SampleEntities() {
  return {
      Entity("/snapshot/larvix/src/bin.js", std::string("CACHE"), std::string("code();"),
             std::nullopt, std::string("{\"mode\":33188}"),
             std::string("[\"./a\",\"/snapshot/larvix/src/a.js\",1]")),
      Entity("/snapshot", std::nullopt, std::nullopt, std::string("[\"larvix\"]"),
             std::string("{\"mode\":16877}")),
      Entity("/snapshot/larvix/empty.txt", std::nullopt, std::string(), std::nullopt,
             std::string("{\"mode\":33188,\"size\":0}")),
      Entity("/snapshot/larvix/.bin/tool", std::nullopt, std::nullopt, std::nullopt,
             std::string("{\"mode\":33188}")),
  };
}

const std::vector<LinkPair> kLinks = {{"/snapshot/larvix/.bin/tool", "/snapshot/larvix/src/bin.js"}};

// Walks the index in order, checking that the stripes tile the payload.
void ExpectStripesTile(const PayloadLayout& layout, const std::vector<StoredEntity>& entities,
                       format::Compression mode) {
  const std::vector<IndexEntity> index = ReadIndex(layout.index_json);
  // This must stop the helper, because the loop indexes both lists with the same number. An ASSERT
  // in a helper returns from the helper alone, and the calling test carries on.
  ASSERT_EQ(index.size(), entities.size());
  // Holds the end of the last stripe seen. Without compression the first sample entity takes 0 to
  // 5 for the blob, 5 to 12 for the content, 12 to 26 for the stat record and 26 to 63 for the
  // answers, so the next entity must start at 63.
  std::uint64_t next = 0;
  for (std::size_t i = 0; i < index.size(); ++i) {
    for (int k = 0; k < format::kStoreKindCount; ++k) {
      ASSERT_EQ(index[i].stripes[k].has_value(), entities[i].stripes[k].has_value())
          << index[i].key << " kind " << k;
      // The check above has shown that both sides agree, so an absent stripe is skipped without
      // moving the expected offset.
      if (!index[i].stripes[k]) continue;
      const StripePointer pointer = *index[i].stripes[k];
      EXPECT_EQ(pointer.offset, next) << index[i].key << " kind " << k;
      const std::string stored = layout.payload.substr(pointer.offset, pointer.length);
      // The pointer's length counts stored bytes, which under compression differ from the original
      // length. The comparison is therefore made after decompressing.
      EXPECT_EQ(DecompressStripe(stored, mode), *entities[i].stripes[k])
          << index[i].key << " kind " << k;
      next = pointer.offset + pointer.length;
    }
  }
  // Nothing may follow the last stripe.
  EXPECT_EQ(next, layout.payload.size());
}

TEST(ImageLayoutTest, UncompressedStripesTileThePayloadInIndexOrder) {
  const auto entities = SampleEntities();
  const PayloadLayout layout = LayOutPayload(entities, kLinks, format::Compression::kNone);
  ExpectStripesTile(layout, entities, format::Compression::kNone);
  const std::vector<IndexEntity> index = ReadIndex(layout.index_json);
  EXPECT_EQ(index[0].key, "/snapshot/larvix/src/bin.js");
  // The empty file's content pointer has length 0 and points where the next
  // stripe (its stat record) begins.
  const IndexEntity& empty = index[2];
  EXPECT_EQ(empty.key, "/snapshot/larvix/empty.txt");
  EXPECT_EQ(empty.stripes[format::kStoreContent]->length, 0u);
  EXPECT_EQ(empty.stripes[format::kStoreContent]->offset,
            empty.stripes[format::kStoreStat]->offset);
  EXPECT_EQ(layout.symlinks_json,
            "{\"/snapshot/larvix/.bin/tool\":\"/snapshot/larvix/src/bin.js\"}");
  // Without compression the keys stay plain paths, so the dictionary has no segments to list.
  EXPECT_EQ(layout.dict_json, "\"\"");
  EXPECT_TRUE(ReadDictionary(layout.dict_json).empty());
  EXPECT_EQ(layout.bytes_by_kind[format::kStoreBlob], 5u);
  // The sums run over all entities: 7 bytes from the script and 0 from the empty file.
  EXPECT_EQ(layout.bytes_by_kind[format::kStoreContent], 7u);
  EXPECT_EQ(layout.bytes_by_kind[format::kStoreResolved], 37u);
}

// The index is two script literals: the keys joined by NUL in one string,
// then per entity an offset and a length for each kind, -1 twice for none.
TEST(ImageLayoutTest, IndexIsKeysAndStripeNumbers) {
  const std::vector<StoredEntity> entities = {
      Entity("/snapshot", std::nullopt, std::nullopt, std::string("[\"a\"]"), std::string("{}")),
      Entity("/snapshot/a", std::nullopt, std::string("xy"), std::nullopt, std::string("{}"))};
  const PayloadLayout layout = LayOutPayload(entities, {}, format::Compression::kNone);
  // The links text takes 5 bytes at 0 and the first stat record 2 bytes at 5. The second entity's
  // content follows with 2 bytes at 7, then its stat record with 2 at 9. The NUL between the keys
  // is written as an escape.
  EXPECT_EQ(layout.index_json,
            "[\"/snapshot\\u0000/snapshot/a\","
            "[-1,-1,-1,-1,0,5,5,2,-1,-1,-1,-1,-1,-1,7,2,-1,-1,9,2,-1,-1,-1,-1]]");
  EXPECT_THROW(ReadIndex("{}"), Error);
  // One key needs a pair for each kind, so two numbers are too few.
  EXPECT_THROW(ReadIndex("[\"/snapshot\",[1,2]]"), Error);
  // The count is right here, but an offset of -2 is neither a position nor the -1 pair that marks
  // an absent stripe.
  EXPECT_THROW(ReadIndex("[\"/snapshot\",[-1,-1,-1,-1,-1,-1,-2,5,-1,-1,-1,-1]]"), Error);
  EXPECT_TRUE(ReadIndex("[\"\",[]]").empty());
}

class CompressedLayoutTest : public ::testing::TestWithParam<format::Compression> {};

TEST_P(CompressedLayoutTest, StripesDecompressAndKeysDecodeThroughTheDictionary) {
  const auto entities = SampleEntities();
  const PayloadLayout layout = LayOutPayload(entities, kLinks, GetParam());
  ExpectStripesTile(layout, entities, GetParam());
  // A segment's code is its place in the dictionary, in base 36.
  const std::vector<std::string> segments = ReadDictionary(layout.dict_json);
  std::map<std::string, std::string> reverse;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // emplace reports false for a key it already holds, so this also shows that no two segments
    // share a code.
    EXPECT_TRUE(reverse.emplace(Base36(i), segments[i]).second);
  }
  auto decode = [&](const std::string& key) {
    std::string path;
    std::size_t at = 0;
    for (;;) {
      // find gives npos after the last slash, and min turns that into the key's length so that the
      // last segment ends there.
      const std::size_t end = std::min(key.find('/', at), key.size());
      // The slash goes before every segment but the first. The key 0/1 thus decodes to /snapshot:
      // code 0 stands for the piece before the leading slash and adds no text.
      if (at != 0) path += '/';
      // An unknown code makes at throw, which fails the test instead of giving a wrong path.
      path += reverse.at(key.substr(at, end - at));
      if (end == key.size()) return path;
      at = end + 1;
    }
  };
  const std::vector<IndexEntity> index = ReadIndex(layout.index_json);
  for (std::size_t i = 0; i < index.size(); ++i) {
    EXPECT_EQ(index[i].key.find("snapshot"), std::string::npos) << index[i].key;
    EXPECT_EQ(decode(index[i].key), entities[i].path);
  }
  const ordered_json links = ordered_json::parse(layout.symlinks_json);
  ASSERT_EQ(links.size(), 1u);
  // Both ends of a link are coded with the same dictionary as the index keys, so one decoder
  // serves for both.
  EXPECT_EQ(decode(links.begin().key()), kLinks[0].first);
  EXPECT_EQ(decode(links.begin().value().get<std::string>()), kLinks[0].second);
  // The same inputs give the same bytes.
  const PayloadLayout again = LayOutPayload(entities, kLinks, GetParam());
  EXPECT_EQ(again.payload, layout.payload);
  EXPECT_EQ(again.index_json, layout.index_json);
}

INSTANTIATE_TEST_SUITE_P(Modes, CompressedLayoutTest,
                         ::testing::Values(format::Compression::kGzip,
                                           format::Compression::kBrotli));

TEST(ImageLayoutTest, CodesFollowFirstAppearance) {
  SegmentDictionary dictionary;
  EXPECT_EQ(dictionary.Code("/snapshot"), "0/1");
  // The dictionary keeps its state between calls: snapshot has code 1 from the line above and gets
  // it again at the end of this path, while larvix is new and takes 2.
  EXPECT_EQ(dictionary.Code("/snapshot/larvix/snapshot"), "0/1/2/1");
  // The piece before the leading slash counts as a segment, which makes three.
  EXPECT_EQ(dictionary.size(), 3u);
  EXPECT_EQ(dictionary.Json(), "\"\\u0000snapshot\\u0000larvix\"");
  EXPECT_EQ(Base36(35), "z");
  // 35 is the last value with a single digit, so 36 is the first to need two.
  EXPECT_EQ(Base36(36), "10");
}

// The dictionary is no object literal, so names of Object.prototype are
// segments like any other.
TEST(ImageLayoutTest, PrototypeNamesAreCodedLikeOtherSegments) {
  std::vector<StoredEntity> entities = {
      Entity("/snapshot/__proto__/constructor", std::nullopt, std::string("x"), std::nullopt,
             std::string("{}"))};
  const PayloadLayout layout = LayOutPayload(entities, {}, format::Compression::kGzip);
  EXPECT_EQ(ReadDictionary(layout.dict_json),
            (std::vector<std::string>{"", "snapshot", "__proto__", "constructor"}));
  EXPECT_EQ(ReadIndex(layout.index_json)[0].key, "0/1/2/3");
}

TEST(ImageLayoutTest, KeysAreScriptSafeJson) {
  // The three bytes are the UTF-8 form of U+2028. JSON allows it raw inside a string, but older
  // script engines treat it as a line end there, so it must come out escaped.
  EXPECT_EQ(ScriptSafeJsonString("/snapshot/a\"b\\c\xE2\x80\xA8", "p"),
            "\"/snapshot/a\\\"b\\\\c\\u2028\"");
  // The byte FF occurs in no valid UTF-8 text, so such a path is refused and not altered.
  EXPECT_THROW(ScriptSafeJsonString("/snapshot/\xFF", "bad/name"), Error);
}

}  // namespace
}  // namespace larvix::image
