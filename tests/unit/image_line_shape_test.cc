/*
 * Checks the line table that SourcelessCacheStripe puts in front of a cache. Read takes the stripe
 * apart: the mark "LXLN", the number of line ends, the text's length, the ends, then the cache
 * bytes unchanged. Each case compares these parts with values worked out by hand.
 */
#include "line_shape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace larvix::image {
namespace {

struct Shape {
  std::uint32_t length = 0;
  std::vector<std::uint32_t> ends;
  std::string rest;
};

// Little-endian: the highest byte is read first and shifted up. The cast keeps bytes above 127
// from being sign-extended.
std::uint32_t U32At(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

Shape Read(const std::string& stripe) {
  EXPECT_EQ(stripe.substr(0, 4), "LXLN");
  Shape shape;
  const std::uint32_t count = U32At(stripe, 4);
  shape.length = U32At(stripe, 8);
  for (std::uint32_t i = 0; i < count; ++i) shape.ends.push_back(U32At(stripe, 12 + 4 * i));
  shape.rest = stripe.substr(12 + 4 * count);
  return shape;
}

// Line ends where the engine puts them, counted in UTF-16 units.
TEST(LineShapeTest, EndsLinesAsTheEngineDoes) {
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t length;
    std::vector<std::uint32_t> ends;
  };
  // An end is the position of the character that ends the line, counted from 0. The letter beyond
  // the basic plane takes units 0 and 1, so its line feed is at 2.
  const std::vector<Case> cases = {
      {"no line feed", "abc", 3, {}},
      {"line feeds", "a\nbc\n", 5, {1, 4}},
      {"CRLF ends once, at its line feed", "a\r\nb", 4, {2}},
      {"a lone carriage return", "a\rb\r", 4, {1, 3}},
      {"line and paragraph separators", "x\xe2\x80\xa8y\xe2\x80\xa9", 4, {1, 3}},
      {"two-byte and three-byte letters count once", "\xc3\xa9\xe2\x82\xac\n", 3, {2}},
      {"a letter beyond the basic plane counts twice", "\xf0\x9f\x98\x80\nz", 4, {2}},
      {"empty", "", 0, {}},
  };
  for (const Case& c : cases) {
    const Shape shape = Read(SourcelessCacheStripe(c.text, "CACHE"));
    EXPECT_EQ(shape.length, c.length) << c.name;
    EXPECT_EQ(shape.ends, c.ends) << c.name;
    EXPECT_EQ(shape.rest, "CACHE") << c.name;
  }
}

}  // namespace
}  // namespace larvix::image
