// Finding and stamping the runtime image's placeholder fields and its baked
// option area.  Everything works on the image's bytes in memory and changes
// nothing but the field texts and the area, so the runtime's length and
// every other byte stay as built.
#ifndef LARVIX_IMAGE_STAMP_H_
#define LARVIX_IMAGE_STAMP_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"

namespace larvix::image {

// The values of the four fields, in the order of format::kPlaceholderFields.
struct StampedValues {
  std::uint64_t payload_position = 0;
  std::uint64_t payload_size = 0;
  std::uint64_t prelude_position = 0;
  std::uint64_t prelude_size = 0;
  std::array<std::uint64_t, format::kFieldCount> InFieldOrder() const {
    return {payload_position, payload_size, prelude_position, prelude_size};
  }
};

// Byte offsets of the four unstamped fields (the text between the quotes).
// Throws an Error naming `image_name` unless each marker, quoted, occurs
// exactly once.
std::array<std::size_t, format::kFieldCount> LocateUnstampedFields(
    std::string_view image, const std::string& image_name);

// The decimal digits of `value` padded with blanks to `width`; an Error if
// the value does not fit or reaches 2^31.
std::string FieldText(const format::PlaceholderField& field,
                      std::uint64_t value);

// Overwrites the four fields in place.
void StampFields(std::string& image, const std::string& image_name,
                 const StampedValues& values);

// Offset of the unstamped baked option area: the one place where a NUL and
// the area marker are followed by NULs up to the area's size.  Throws an
// Error naming `image_name` unless there is exactly one.
std::size_t LocateBakedOptionArea(std::string_view image,
                                  const std::string& image_name);

// The area's bytes for `options`: each option and a NUL, one more NUL, then
// NULs to the end.  Throws an Error (naming the option at fault) for an empty
// option, one not beginning with "-", one holding a NUL, more than the host's limit, or a list that does
// not fit.
std::string BakedOptionAreaBytes(const std::vector<std::string>& options);

// Writes the option list over the area.  With no options the area is left
// as it is: its first byte is already the NUL that ends an empty list.
void StampBakedOptions(std::string& image, const std::string& image_name,
                       const std::vector<std::string>& options);

// Offset of the unstamped preloaded-state area (host/preloaded_state_area.h);
// nullopt for a runtime without one; an Error naming `image_name` when it
// occurs more than once.
std::optional<std::size_t> LocatePreloadedStateArea(std::string_view image,
                                                    const std::string& image_name);

// The runtime image's room for the prelude's code cache: the area and the
// two fields that say where the cache lies and how long it is.
struct PreludeCacheSlot {
  std::size_t area = 0;
  std::size_t position_field = 0;
  std::size_t size_field = 0;
};
// nullopt for a runtime without the area or its fields; an Error naming
// `image_name` when either occurs more than once.
std::optional<PreludeCacheSlot> LocatePreludeCacheSlot(std::string_view image,
                                                       const std::string& image_name);
// Writes `cache` into the area, followed by the prelude text it was made
// from (the bootstrap script uses the cache only for that very text), and
// stamps the fields with the cache's place and length.  A cache that does not
// fit with its text is left out (false), and the fields then read 0.
bool StampPreludeCache(std::string& image, const PreludeCacheSlot& slot,
                       std::string_view cache, std::string_view prelude);

// The options held by an area's bytes, read as the host reads them: up to
// the first empty string.
std::vector<std::string> ReadBakedOptions(std::string_view area);

// Reading a stamped image back: where each field lies and what it reads as
// through the script's `| 0` conversion rules (digits then blanks; anything
// else reads as 0).
struct StampedField {
  std::size_t offset = 0;
  std::string text;
  std::int64_t value = 0;
};
// Finds `NAME = '<field>'`; nullopt when it is missing or ambiguous.
std::optional<StampedField> ReadStampedField(std::string_view image,
                                             const format::PlaceholderField& field);
// The same for each of the four fields.
std::optional<std::array<StampedField, format::kFieldCount>> ReadStampedFields(
    std::string_view image);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_STAMP_H_
