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

StoredEntity Entity(const std::string& path, std::optional<std::string> blob,
                    std::optional<std::string> content, std::optional<std::string> links,
                    std::optional<std::string> stat) {
  return {path, {blob, content, links, stat}};
}

std::vector<StoredEntity> SampleEntities() {
  return {
      Entity("/snapshot/larvix/src/bin.js", std::string("CACHE"), std::string("code();"),
             std::nullopt, std::string("{\"mode\":33188}")),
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
  const ordered_json index = ordered_json::parse(layout.index_json);
  ASSERT_EQ(index.size(), entities.size());
  std::uint64_t next = 0;
  std::size_t i = 0;
  for (const auto& [key, entity] : index.items()) {
    int previous_kind = -1;
    for (const auto& [kind, pointer] : entity.items()) {
      const int k = std::stoi(kind);
      EXPECT_GT(k, previous_kind) << key << ": kinds out of order";
      previous_kind = k;
      const auto offset = pointer[0].get<std::uint64_t>();
      const auto length = pointer[1].get<std::uint64_t>();
      EXPECT_EQ(offset, next) << key << " kind " << k;
      const std::string stored = layout.payload.substr(offset, length);
      EXPECT_EQ(DecompressStripe(stored, mode), *entities[i].stripes[k]) << key << " kind " << k;
      next = offset + length;
    }
    ++i;
  }
  EXPECT_EQ(next, layout.payload.size());
}

TEST(ImageLayoutTest, UncompressedStripesTileThePayloadInIndexOrder) {
  const auto entities = SampleEntities();
  const PayloadLayout layout = LayOutPayload(entities, kLinks, format::Compression::kNone);
  ExpectStripesTile(layout, entities, format::Compression::kNone);
  const ordered_json index = ordered_json::parse(layout.index_json);
  EXPECT_EQ(index.begin().key(), "/snapshot/larvix/src/bin.js");
  // The empty file's content pointer has length 0 and points where the next
  // stripe (its stat record) begins.
  const auto& empty = index["/snapshot/larvix/empty.txt"];
  EXPECT_EQ(empty["1"][1], 0);
  EXPECT_EQ(empty["1"][0], empty["3"][0]);
  EXPECT_EQ(layout.symlinks_json,
            "{\"/snapshot/larvix/.bin/tool\":\"/snapshot/larvix/src/bin.js\"}");
  EXPECT_EQ(layout.dict_json, "{}");
  EXPECT_EQ(layout.bytes_by_kind[format::kStoreBlob], 5u);
  EXPECT_EQ(layout.bytes_by_kind[format::kStoreContent], 7u);
}

class CompressedLayoutTest : public ::testing::TestWithParam<format::Compression> {};

TEST_P(CompressedLayoutTest, StripesDecompressAndKeysDecodeThroughTheDictionary) {
  const auto entities = SampleEntities();
  const PayloadLayout layout = LayOutPayload(entities, kLinks, GetParam());
  ExpectStripesTile(layout, entities, GetParam());
  const ordered_json dict = ordered_json::parse(layout.dict_json);
  std::map<std::string, std::string> reverse;
  for (const auto& [segment, code] : dict.items()) {
    EXPECT_TRUE(reverse.emplace(code.get<std::string>(), segment).second) << "code used twice";
  }
  // Codes are base 36 of 0 .. N-1, so the lookup's own codes (N+1 on) never collide.
  for (std::size_t i = 0; i < dict.size(); ++i) EXPECT_EQ(reverse.count(Base36(i)), 1u);
  auto decode = [&](const std::string& key) {
    std::string path;
    std::size_t at = 0;
    for (;;) {
      const std::size_t end = std::min(key.find('/', at), key.size());
      if (at != 0) path += '/';
      path += reverse.at(key.substr(at, end - at));
      if (end == key.size()) return path;
      at = end + 1;
    }
  };
  const ordered_json index = ordered_json::parse(layout.index_json);
  std::size_t i = 0;
  for (const auto& [key, entity] : index.items()) {
    EXPECT_EQ(key.find("snapshot"), std::string::npos) << key;
    EXPECT_EQ(decode(key), entities[i++].path);
  }
  const ordered_json links = ordered_json::parse(layout.symlinks_json);
  ASSERT_EQ(links.size(), 1u);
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
  EXPECT_EQ(dictionary.Code("/snapshot/larvix/snapshot"), "0/1/2/1");
  EXPECT_EQ(dictionary.size(), 3u);
  EXPECT_EQ(dictionary.Json(), "{\"\":\"0\",\"snapshot\":\"1\",\"larvix\":\"2\"}");
  EXPECT_EQ(Base36(35), "z");
  EXPECT_EQ(Base36(36), "10");
}

TEST(ImageLayoutTest, ProtoSegmentIsRefusedWhenCoding) {
  std::vector<StoredEntity> entities = {
      Entity("/snapshot/__proto__", std::nullopt, std::string("x"), std::nullopt, std::string("{}"))};
  EXPECT_THROW(LayOutPayload(entities, {}, format::Compression::kGzip), Error);
  EXPECT_NO_THROW(LayOutPayload(entities, {}, format::Compression::kNone));
}

TEST(ImageLayoutTest, KeysAreScriptSafeJson) {
  EXPECT_EQ(ScriptSafeJsonString("/snapshot/a\"b\\c\xE2\x80\xA8", "p"),
            "\"/snapshot/a\\\"b\\\\c\\u2028\"");
  EXPECT_THROW(ScriptSafeJsonString("/snapshot/\xFF", "bad/name"), Error);
}

}  // namespace
}  // namespace larvix::image
