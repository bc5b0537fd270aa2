/*
 * Finds the places in a runtime image that still hold their placeholders, overwrites them, and
 * reads stamped fields and option lists back. The locating functions search the whole image, count
 * the matches and refuse an ambiguous one, so a write goes to a place known to be unique. Each
 * write replaces bytes by the same number of bytes, which keeps offsets found earlier valid.
 * Locating has to come before stamping, since a stamped field no longer shows the marker the
 * search looks for.
 */
#include "stamp.h"

#include <cctype>

#include "baked_options.h"
#include "preloaded_state_area.h"
#include "prelude_cache_area.h"
#include "error.h"

namespace larvix::image {
namespace {

constexpr std::size_t kNotFound = std::string_view::npos;

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// Offset of the one occurrence of `needle`, or kNotFound when there is
// none; `count` receives how many there are.
std::size_t FindOnly(std::string_view haystack, std::string_view needle,
                     int* count) {
  *count = 0;
  std::size_t first = kNotFound;
  // The search moves on by one byte, not by the needle's length, so that overlapping occurrences
  // are counted too.
  for (std::size_t at = haystack.find(needle); at != kNotFound;
       at = haystack.find(needle, at + 1)) {
    // The first offset is returned even when there are more, so callers must check the count
    // before they use it.
    if (++*count == 1) first = at;
  }
  return first;
}

bool AllNul(std::string_view bytes) {
  return bytes.find_first_not_of('\0') == kNotFound;
}

// The script's `'text' | 0`: white space around the number is ignored, an
// empty text is 0, a text that is no decimal number reads as NaN and so 0,
// and the result wraps to a signed 32-bit integer.
std::int64_t ReadAsInt32(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r\v\f");
  if (first == kNotFound) return 0;
  const auto last = text.find_last_not_of(" \t\n\r\v\f");
  const std::string_view digits = text.substr(first, last - first + 1);
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    // Masking at each step keeps the value from overflowing and gives the same low 32 bits as
    // masking once at the end. "4294967297" becomes 1, and "2147483648" becomes -2147483648
    // through the cast below.
    value = (value * 10 + static_cast<std::uint64_t>(c - '0')) & 0xffffffffu;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// Offset of the one place where a NUL and `marker` are followed by NULs up
// to `size` bytes from the NUL; `count` receives how many such places there
// are.
std::size_t FindUnstampedArea(std::string_view image, std::string_view marker,
                              std::size_t size, int* count) {
  // The leading NUL keeps the marker from matching in the middle of a longer text. The offset
  // found is that of this NUL, which is the area's first byte.
  const std::string head = std::string(1, '\0') + std::string(marker);
  *count = 0;
  std::size_t found = kNotFound;
  for (std::size_t at = image.find(head); at != kNotFound;
       at = image.find(head, at + 1)) {
    // Later matches lie even closer to the end of the image, so none of them can have room for the
    // area either.
    if (image.size() - at < size) break;
    // An area with data behind its marker does not count as unstamped and is passed over.
    if (AllNul(image.substr(at + head.size(), size - head.size()))) {
      ++*count;
      found = at;
    }
  }
  return found;
}

}  // namespace

std::array<std::size_t, format::kFieldCount> LocateUnstampedFields(
    std::string_view image, const std::string& image_name) {
  std::array<std::size_t, format::kFieldCount> offsets{};
  for (int i = 0; i < format::kFieldCount; ++i) {
    const auto& field = format::kPlaceholderFields[i];
    int count = 0;
    // The quotes are part of the search, so the marker's text elsewhere in the image does not
    // count unless it is quoted in the same way.
    const std::size_t at = FindOnly(image, Quoted(field.marker), &count);
    if (count != 1) {
      throw FileError(image_name,
                      "not an unstamped runtime image: the placeholder field " +
                          Quoted(field.marker) + " occurs " +
                          std::to_string(count) + " times, not once");
    }
    // Steps over the opening quote, so that a write at this offset leaves both quotes in place.
    offsets[i] = at + 1;
  }
  return offsets;
}

std::string FieldText(const format::PlaceholderField& field,
                      std::uint64_t value) {
  // A value at the limit would read back as negative: ReadAsInt32 turns 2147483648 into
  // -2147483648.
  if (value >= format::kStampLimit) {
    throw Error(std::string(field.name) + " would be " + std::to_string(value) +
                ", but the runtime reads the field as a signed 32-bit number "
                "(the image must stay below 2 GiB)");
  }
  std::string text = std::to_string(value);
  if (text.size() > field.marker.size()) {
    throw Error(std::string(field.name) + " " + text + " does not fit its " +
                std::to_string(field.marker.size()) + "-character field");
  }
  // Blanks fill the field to the marker's width, so the image keeps its length, and ReadAsInt32
  // ignores them. In a field of ten characters 4096 is followed by six blanks.
  text.resize(field.marker.size(), ' ');
  return text;
}

void StampFields(std::string& image, const std::string& image_name,
                 const StampedValues& values) {
  // All the fields are located before the first is written, so an image that lacks one is refused
  // unchanged.
  const auto offsets = LocateUnstampedFields(image, image_name);
  // The values are matched to fields by index alone, so InFieldOrder and kPlaceholderFields must
  // keep the same order.
  const auto ordered = values.InFieldOrder();
  for (int i = 0; i < format::kFieldCount; ++i) {
    const std::string text = FieldText(format::kPlaceholderFields[i], ordered[i]);
    image.replace(offsets[i], text.size(), text);
  }
}

std::size_t LocateBakedOptionArea(std::string_view image,
                                  const std::string& image_name) {
  int count = 0;
  const std::size_t found =
      FindUnstampedArea(image, kBakedOptionAreaMarker, kBakedOptionAreaSize, &count);
  if (count != 1) {
    throw FileError(image_name, "not an unstamped runtime image: the baked option "
                                "area occurs " + std::to_string(count) +
                                    " times, not once");
  }
  return found;
}

std::optional<std::size_t> LocatePreloadedStateArea(std::string_view image,
                                                    const std::string& image_name) {
  int count = 0;
  const std::size_t found =
      FindUnstampedArea(image, kPreloadedStateAreaMarker, kPreloadedStateAreaSize, &count);
  if (count > 1) {
    throw FileError(image_name, "not an unstamped runtime image: the preloaded-state "
                                "area occurs " + std::to_string(count) + " times, not once");
  }
  // Having no area is a valid answer here, unlike for the baked option area, where it is an error.
  if (count == 0) return std::nullopt;
  return found;
}

std::optional<PreludeCacheSlot> LocatePreludeCacheSlot(std::string_view image,
                                                       const std::string& image_name) {
  int areas = 0, positions = 0, sizes = 0;
  PreludeCacheSlot slot;
  slot.area = FindUnstampedArea(image, kPreludeCacheAreaMarker, kPreludeCacheAreaSize, &areas);
  slot.position_field =
      FindOnly(image, Quoted(format::kPreludeCachePositionField.marker), &positions);
  slot.size_field = FindOnly(image, Quoted(format::kPreludeCacheSizeField.marker), &sizes);
  // All three searches are done before this check, so a duplicate is an error even when another
  // part is missing.
  if (areas > 1 || positions > 1 || sizes > 1) {
    throw FileError(image_name, "not an unstamped runtime image: the prelude cache "
                                "area or one of its fields occurs more than once");
  }
  // The cache needs the area and both fields, so a runtime with just some of them is treated as
  // having none.
  if (areas == 0 || positions == 0 || sizes == 0) return std::nullopt;
  // Steps over the opening quotes. This has to wait until both fields are known to exist, because
  // kNotFound plus one would wrap to 0.
  slot.position_field += 1;
  slot.size_field += 1;
  return slot;
}

bool StampPreludeCache(std::string& image, const PreludeCacheSlot& slot,
                       std::string_view cache, std::string_view prelude) {
  // An empty cache is treated like one that does not fit. The cache and the prelude text together
  // may fill the area to its last byte.
  const bool fits = !cache.empty() && cache.size() + prelude.size() <= kPreludeCacheAreaSize;
  const std::uint64_t position = fits ? slot.area : 0;
  const std::uint64_t size = fits ? cache.size() : 0;
  // Both texts are made before the image is touched, so an Error from FieldText leaves it
  // unchanged.
  const std::string position_text = FieldText(format::kPreludeCachePositionField, position);
  const std::string size_text = FieldText(format::kPreludeCacheSizeField, size);
  image.replace(slot.position_field, position_text.size(), position_text);
  image.replace(slot.size_field, size_text.size(), size_text);
  if (fits) {
    // Writing begins at the area's first byte and so runs over the marker. The prelude follows
    // directly, which puts it at position plus size.
    image.replace(slot.area, cache.size(), cache);
    image.replace(slot.area + cache.size(), prelude.size(), prelude);
  }
  return fits;
}

std::string BakedOptionAreaBytes(const std::vector<std::string>& options) {
  if (options.size() > static_cast<std::size_t>(kMaxBakedOptions)) {
    throw Error("--bake: " + std::to_string(options.size()) +
                " options given, the runtime takes at most " +
                std::to_string(kMaxBakedOptions));
  }
  std::string area;
  for (const std::string& option : options) {
    if (option.empty()) throw Error("--bake: an empty option cannot be baked");
    if (option[0] != '-') {
      // The runtime would take it for the script to run, ahead of the
      // executable's own start-up.
      throw Error("--bake " + option + ": not a runtime option (those begin with -; "
                  "give a value with =, as in --stack-size=2000)");
    }
    // ReadBakedOptions would end the option at the NUL and take the rest for another option, or
    // for the end of the list.
    if (option.find('\0') != std::string::npos) {
      throw Error("--bake " + option + ": an option cannot hold a NUL byte");
    }
    area += option;
    area += '\0';
  }
  // This NUL forms the empty string that ends the list. For "--a" and "--bc" the bytes so far are
  // 4 + 5 + 1 = 10.
  area += '\0';
  if (area.size() > kBakedOptionAreaSize) {
    throw Error("--bake: the options take " + std::to_string(area.size()) +
                " bytes with their NULs, the area holds " +
                std::to_string(kBakedOptionAreaSize));
  }
  area.resize(kBakedOptionAreaSize, '\0');
  return area;
}

void StampBakedOptions(std::string& image, const std::string& image_name,
                       const std::vector<std::string>& options) {
  // The options are checked before the image is searched, and the search is made even for an empty
  // list, so an image without exactly one area is refused either way.
  const std::string area = BakedOptionAreaBytes(options);
  const std::size_t at = LocateBakedOptionArea(image, image_name);
  if (!options.empty()) image.replace(at, area.size(), area);
}

std::vector<std::string> ReadBakedOptions(std::string_view area) {
  std::vector<std::string> options;
  std::size_t at = 0;
  while (at < area.size() && area[at] != '\0') {
    std::size_t end = area.find('\0', at);
    // An option that runs to the end of the area without a NUL is still taken, and at then lies
    // past the end and stops the loop.
    if (end == kNotFound) end = area.size();
    options.emplace_back(area.substr(at, end - at));
    at = end + 1;
  }
  return options;
}

std::optional<StampedField> ReadStampedField(std::string_view image,
                                             const format::PlaceholderField& field) {
  // The blank in front keeps a longer name that merely ends in this one from matching.
  const std::string lead = " " + std::string(field.name) + " = '";
  const std::size_t width = field.marker.size();
  int count = 0;
  StampedField found;
  for (std::size_t at = image.find(lead); at != kNotFound; at = image.find(lead, at + 1)) {
    const std::size_t text_at = at + lead.size();
    // The closing quote must stand exactly one field width on; a text of another length is not
    // this field. The size test comes first to keep the index in range.
    if (text_at + width >= image.size() || image[text_at + width] != '\'') continue;
    ++count;
    found.offset = text_at;
    found.text = std::string(image.substr(text_at, width));
  }
  if (count != 1) return std::nullopt;
  found.value = ReadAsInt32(found.text);
  return found;
}

std::optional<std::array<StampedField, format::kFieldCount>> ReadStampedFields(
    std::string_view image) {
  std::array<StampedField, format::kFieldCount> fields;
  for (int i = 0; i < format::kFieldCount; ++i) {
    auto field = ReadStampedField(image, format::kPlaceholderFields[i]);
    // One field that is missing or ambiguous voids the whole result, so callers get a complete set
    // or nothing.
    if (!field) return std::nullopt;
    fields[i] = std::move(*field);
  }
  return fields;
}

}  // namespace larvix::image
