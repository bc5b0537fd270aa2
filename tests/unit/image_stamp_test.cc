// Stamping the placeholder fields, the baked option area and the prelude
// cache area of a runtime image: found exactly once, written in place,
// nothing else changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "baked_options.h"
#include "prelude_cache_area.h"
#include "error.h"
#include "stamp.h"

namespace larvix::image {
namespace {

// An unstamped area as the runtime carries it: a NUL, the area's marker,
// then NULs up to its size.
std::string UnstampedArea(std::size_t size, const std::string& marker) {
  std::string area(size, '\0');
  // The marker overwrites as many NULs as it is long, so the size stays the same and the byte at 0
  // remains the leading NUL.
  area.replace(1, marker.size(), marker);
  return area;
}

// A small stand-in for a runtime image: the bootstrap script's four lines
// and the baked area between unrelated bytes.
std::string FakeRuntime() {
  std::string image(1000, '\x7f');
  // The placeholder between the quotes sets the field's width: 22 characters for a position, 18
  // for a size. In the script, "| 0" turns the text into a signed 32-bit integer, and an unstamped
  // placeholder, being no number, becomes 0.
  image += "var PAYLOAD_POSITION = '// PAYLOAD_POSITION //' | 0;\n"
           "var PAYLOAD_SIZE = '// PAYLOAD_SIZE //' | 0;\n"
           "var PRELUDE_POSITION = '// PRELUDE_POSITION //' | 0;\n"
           "var PRELUDE_SIZE = '// PRELUDE_SIZE //' | 0;\n";
  image += std::string(333, 'x');
  image += UnstampedArea(kBakedOptionAreaSize, kBakedOptionAreaMarker);
  image += std::string(77, '\x01');
  return image;
}

TEST(ImageStampTest, StampsEveryFieldInPlaceAndReadsItBack) {
  std::string image = FakeRuntime();
  const std::string before = image;
  // The order is payload position and size, then prelude position and size. The numbers fit
  // together: 30400320 + 23042456 = 53442776, so the prelude starts where the payload ends.
  StampedValues values{30400320, 23042456, 53442776, 433792};
  StampFields(image, "rt", values);
  ASSERT_EQ(image.size(), before.size());
  // Eight digits and 14 spaces fill the 22 characters. The padding keeps the image's length, so no
  // later offset moves.
  EXPECT_NE(image.find("var PAYLOAD_POSITION = '30400320              ' | 0;"), std::string::npos);
  EXPECT_NE(image.find("var PAYLOAD_SIZE = '23042456          ' | 0;"), std::string::npos);
  EXPECT_NE(image.find("var PRELUDE_POSITION = '53442776              ' | 0;"), std::string::npos);
  EXPECT_NE(image.find("var PRELUDE_SIZE = '433792            ' | 0;"), std::string::npos);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < image.size(); ++i) changed += image[i] != before[i];
  // An upper bound and not an exact count, as a new character may equal the old one.
  EXPECT_LE(changed, 22u + 18u + 22u + 18u);  // only field characters moved

  const auto fields = ReadStampedFields(image);
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ((*fields)[0].value, 30400320);
  EXPECT_EQ((*fields)[1].value, 23042456);
  EXPECT_EQ((*fields)[2].value, 53442776);
  EXPECT_EQ((*fields)[3].value, 433792);
}

TEST(ImageStampTest, UnstampedFieldsReadAsZero) {
  const auto fields = ReadStampedFields(FakeRuntime());
  ASSERT_TRUE(fields.has_value());
  for (const auto& field : *fields) EXPECT_EQ(field.value, 0) << field.text;
}

struct FieldValueCase {
  std::uint64_t value;
  bool fits;
};

TEST(ImageStampTest, FieldTextPadsAndRefusesValuesFrom2To31) {
  // The limit comes from the "| 0" in the script: 2147483647 survives it, but 2147483648 would
  // turn into a negative number.
  const FieldValueCase cases[] = {
      {0, true}, {7, true}, {2147483647, true}, {2147483648ull, false}, {1ull << 40, false}};
  for (const auto& c : cases) {
    if (c.fits) {
      const std::string text = FieldText(format::kPayloadSizeField, c.value);
      EXPECT_EQ(text.size(), 18u);
      EXPECT_EQ(text.substr(0, std::to_string(c.value).size()), std::to_string(c.value));
      // Nothing but spaces may follow the digits; npos means that no other character was found.
      EXPECT_EQ(text.find_first_not_of(' ', std::to_string(c.value).size()), std::string::npos);
    } else {
      EXPECT_THROW(FieldText(format::kPayloadSizeField, c.value), Error) << c.value;
    }
  }
}

TEST(ImageStampTest, RefusesAnImageWhoseFieldIsMissingOrRepeated) {
  std::string missing = FakeRuntime();
  // 20 is the 18-character placeholder plus its two quotes. The replacement has the same length,
  // so just the name is spoiled.
  missing.replace(missing.find("'// PRELUDE_SIZE //'"), 20, "'// PRELUDE_SIZX //'");
  try {
    LocateUnstampedFields(missing, "build/x-runtime");
    FAIL() << "a missing field was accepted";
  } catch (const Error& e) {
    const std::string message = e.what();
    // The message must name both the image and the field, and stay on one line.
    EXPECT_NE(message.find("build/x-runtime"), std::string::npos) << message;
    EXPECT_NE(message.find("PRELUDE_SIZE"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  // The quoted placeholder alone counts as a second match, even without the var statement around
  // it.
  std::string twice = FakeRuntime() + "'// PAYLOAD_SIZE //'";
  EXPECT_THROW(LocateUnstampedFields(twice, "rt"), Error);

  std::string stamped = FakeRuntime();
  StampFields(stamped, "rt", {1, 2, 3, 4});
  // The first stamping replaced the placeholders, so the second finds none to fill.
  EXPECT_THROW(StampFields(stamped, "rt", {1, 2, 3, 4}), Error) << "stamped twice";
}

TEST(ImageStampTest, BakedAreaLayoutIsOptionsNulsThenAnEndingNul) {
  const std::string area = BakedOptionAreaBytes({"--stack-size=2000", "--no-warnings"});
  ASSERT_EQ(area.size(), kBakedOptionAreaSize);
  // The first NUL ends the first option, the next ends the second, and the last one closes the
  // list. The pieces are joined as std::string because a single literal would be cut at its first
  // NUL.
  const std::string expected_head = std::string("--stack-size=2000") + '\0' + "--no-warnings" + '\0' + '\0';
  EXPECT_EQ(area.substr(0, expected_head.size()), expected_head);
  EXPECT_EQ(area.find_first_not_of('\0', expected_head.size()), std::string::npos);
  EXPECT_EQ(ReadBakedOptions(area), (std::vector<std::string>{"--stack-size=2000", "--no-warnings"}));
  EXPECT_TRUE(ReadBakedOptions(BakedOptionAreaBytes({})).empty());
}

TEST(ImageStampTest, BakedAreaReadStopsAtTheEndingNul) {
  std::string area(kBakedOptionAreaSize, '\0');
  // The two NULs in a row end the list, so the text behind them must not be read as a third
  // option.
  const std::string list = std::string("-a") + '\0' + "-b" + '\0' + '\0' + "-hidden" + '\0';
  area.replace(0, list.size(), list);
  EXPECT_EQ(ReadBakedOptions(area), (std::vector<std::string>{"-a", "-b"}));
}

TEST(ImageStampTest, BakedOptionLimits) {
  EXPECT_NO_THROW(BakedOptionAreaBytes(std::vector<std::string>(kMaxBakedOptions, "-x")));
  EXPECT_THROW(BakedOptionAreaBytes(std::vector<std::string>(kMaxBakedOptions + 1, "-x")), Error);
  // An option of no length would look like the NUL that ends the list and hide the options behind
  // it.
  EXPECT_THROW(BakedOptionAreaBytes({""}), Error);
  // The length 4 is passed because the constructor would otherwise stop at the NUL. Inside the
  // area that NUL would split the option in two.
  EXPECT_THROW(BakedOptionAreaBytes({std::string("-a\0b", 4)}), Error);
  EXPECT_THROW(BakedOptionAreaBytes({"script.js"}), Error) << "not an option";
  // 511 bytes of one option plus its NUL and the ending NUL do not fit.
  EXPECT_THROW(BakedOptionAreaBytes({"-" + std::string(kBakedOptionAreaSize - 2, 'o')}), Error);
  // One byte shorter than above: with its own NUL and the ending one, the option fills the area
  // exactly.
  EXPECT_NO_THROW(BakedOptionAreaBytes({"-" + std::string(kBakedOptionAreaSize - 3, 'o')}));
}

TEST(ImageStampTest, StampingOptionsChangesOnlyTheArea) {
  std::string image = FakeRuntime();
  const std::string before = image;
  // The offset must be taken before stamping, since the marker used to find the area is
  // overwritten.
  const std::size_t at = LocateBakedOptionArea(image, "rt");
  StampBakedOptions(image, "rt", {"--max-old-space-size=64"});
  ASSERT_EQ(image.size(), before.size());
  EXPECT_EQ(image.substr(0, at), before.substr(0, at));
  EXPECT_EQ(image.substr(at + kBakedOptionAreaSize), before.substr(at + kBakedOptionAreaSize));
  EXPECT_EQ(ReadBakedOptions(image.substr(at, kBakedOptionAreaSize)),
            std::vector<std::string>{"--max-old-space-size=64"});
  // The stamped area has lost its marker: a second stamping is refused.
  EXPECT_THROW(StampBakedOptions(image, "rt", {"-x"}), Error);
}

TEST(ImageStampTest, BakedAreaMustBeUniqueAndWhole) {
  const std::string image = FakeRuntime();
  // Two whole areas leave it open which one is meant, so the image is refused.
  EXPECT_THROW(LocateBakedOptionArea(image + image, "rt"), Error);
  // The marker alone, without NULs to the area's end, is not the area.
  std::string text_only(100, 'z');
  text_only += std::string(1, '\0') + kBakedOptionAreaMarker + "zzzz";
  EXPECT_THROW(LocateBakedOptionArea(text_only, "rt"), Error);
  // The false marker in front is not counted as a second area. The expected offset is that of the
  // NUL before the real marker, moved by the length of the text in front.
  EXPECT_EQ(LocateBakedOptionArea(text_only + image, "rt"),
            text_only.size() + image.find(std::string(1, '\0') + kBakedOptionAreaMarker));
}

// FakeRuntime() with the prelude cache's two fields and its area.
std::string FakeRuntimeWithCacheArea() {
  std::string image = FakeRuntime();
  image += "var PRELUDE_CACHE_POSITION = '// PRELUDE_CACHE_POSITION //' | 0;\n"
           "var PRELUDE_CACHE_SIZE = '// PRELUDE_CACHE_SIZE //' | 0;\n";
  image += UnstampedArea(kPreludeCacheAreaSize, kPreludeCacheAreaMarker);
  image += std::string(50, '\x02');
  return image;
}

TEST(ImageStampTest, PreludeCacheGoesIntoItsAreaFollowedByItsText) {
  std::string image = FakeRuntimeWithCacheArea();
  const std::string before = image;
  const auto slot = LocatePreludeCacheSlot(image, "rt");
  ASSERT_TRUE(slot.has_value());
  const std::string cache(5000, 'C'), prelude = "(function(){})";
  ASSERT_TRUE(StampPreludeCache(image, *slot, cache, prelude));
  ASSERT_EQ(image.size(), before.size());
  // The prelude's text follows the cache directly, with no gap or separator.
  EXPECT_EQ(image.substr(slot->area, cache.size() + prelude.size()), cache + prelude);
  // The field holds the area's offset within the image, padded to the 28 characters of its
  // placeholder.
  const std::string position = std::to_string(slot->area);
  EXPECT_NE(image.find("PRELUDE_CACHE_POSITION = '" + position +
                       std::string(28 - position.size(), ' ') + "' | 0;"),
            std::string::npos);
  // The size covers the cache alone, 5000 and not 5014, so the 14 bytes of prelude text behind it
  // are not counted.
  EXPECT_NE(image.find("PRELUDE_CACHE_SIZE = '5000" + std::string(20, ' ') + "' | 0;"),
            std::string::npos);
  // Nothing before the fields and nothing behind the area changed.
  EXPECT_EQ(image.substr(0, slot->position_field), before.substr(0, slot->position_field));
  const std::size_t area_end = slot->area + kPreludeCacheAreaSize;
  EXPECT_EQ(image.substr(area_end), before.substr(area_end));
}

TEST(ImageStampTest, PreludeCacheThatDoesNotFitLeavesZeroFields) {
  std::string image = FakeRuntimeWithCacheArea();
  const auto slot = LocatePreludeCacheSlot(image, "rt");
  ASSERT_TRUE(slot.has_value());
  const std::string area_before = image.substr(slot->area, kPreludeCacheAreaSize);
  // Together these are one byte more than the area holds: 10 too few and 11 added.
  const std::string cache(kPreludeCacheAreaSize - 10, 'C'), prelude(11, 'p');
  // Too little room is reported by the return value and not by an exception, and the area stays
  // untouched.
  EXPECT_FALSE(StampPreludeCache(image, *slot, cache, prelude));
  EXPECT_EQ(image.substr(slot->area, kPreludeCacheAreaSize), area_before);
  // Both fields are still written, as a padded 0, so no placeholder text remains in them.
  EXPECT_NE(image.find("PRELUDE_CACHE_POSITION = '0" + std::string(27, ' ') + "'"),
            std::string::npos);
  EXPECT_NE(image.find("PRELUDE_CACHE_SIZE = '0" + std::string(23, ' ') + "'"),
            std::string::npos);
}

TEST(ImageStampTest, PreludeCacheSlotIsOptionalButUnique) {
  // An image without the cache fields gives an empty optional, while one that holds them twice is
  // an error.
  EXPECT_FALSE(LocatePreludeCacheSlot(FakeRuntime(), "rt").has_value());
  const std::string image = FakeRuntimeWithCacheArea();
  EXPECT_THROW(LocatePreludeCacheSlot(image + image, "rt"), Error);
}

}  // namespace
}  // namespace larvix::image
