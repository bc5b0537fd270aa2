// The hash table behind the prelude (its layout is in format.h): made when
// the image is written, checked by `larvix-image --verify`.
#ifndef LARVIX_IMAGE_INTEGRITY_H_
#define LARVIX_IMAGE_INTEGRITY_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout.h"

namespace larvix::image {

// An executable's regions as they will be written one after the other,
// and where the index lies in the prelude.
struct WrittenImage {
  std::string_view runtime;  // stamped, prelude cache included
  std::string_view payload;
  std::string_view prelude;
  std::size_t index_offset = 0;  // in the prelude
  std::size_t index_size = 0;
  std::vector<StripePointer> stripes;  // into the payload, in payload order
  // The preloaded states behind the prelude (their alignment included),
  // empty when the image has none.
  std::string_view states;
};

// The table to append behind the prelude.
std::string MakeHashTable(const WrittenImage& image);

// The table's length as its footer gives it; nullopt when the file does
// not end with one.
std::optional<std::uint64_t> HashTableSize(std::string_view file);

// What --verify found: one line per damaged part (a snapshot path with the
// kinds of its damaged stripes, or a region with its bytes); none when the
// file is intact.  Throws an Error naming the file when it holds no table
// or cannot be read.
struct Verification {
  std::vector<std::string> damaged;
  std::size_t stripes = 0;  // stripes checked
  bool prelude_cache = false;  // whether the image has one
};
Verification VerifyImage(const std::filesystem::path& file);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_INTEGRITY_H_
