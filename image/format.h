// The executable's layout as the image maker writes it and the prelude reads
// it: the runtime image, the payload, the prelude, the preloaded start-up
// states (host/preloaded_state_area.h tells how the host finds them), then
// the hash table.  The
// reader's side of these constants is prelude/common.js (store kinds),
// prelude/snapshot/index.js (the index and the dictionary), the prelude's
// payload reader (compression modes) and prelude/snapshot/stripe_hashes.js
// (the hash table); keep them in step when one changes.  The hash table is
// written and read by integrity.cc; a start reads it only to tell a damaged
// manifest.
#ifndef LARVIX_IMAGE_FORMAT_H_
#define LARVIX_IMAGE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace larvix::format {

// What a stripe holds; an entity has at most one stripe of each kind, a
// pointer [offset, length] into the payload.
enum StoreKind : int {
  // The engine's code cache of a script, or of an ES module as the
  // runtime's ES module loader compiles it (the engine's header tells
  // which).  A script stored without its text (no kStoreContent stripe)
  // keeps the shape of its lines in front of the cache, so that positions
  // in it still read as lines and columns; the start-up script rebuilds a
  // blank text of that shape for the engine:
  //   kLineShapeMark, line-end count N (u32), the text's length (u32),
  //   then N line-end positions (u32 each), all little-endian in UTF-16
  //   units, as the engine ends lines (at "\n", a lone "\r", U+2028 and
  //   U+2029).  Without the mark the stripe is the cache alone, and the
  //   script's positions name no lines.
  kStoreBlob = 0,
  kStoreContent = 1,  // the file's bytes
  kStoreListing = 2,  // a folder's listing, a JSON array of names
  kStoreStat = 3,     // the stat record, a JSON object
  // A CommonJS script's literal requests that resolved to a snapshot file,
  // as the runtime resolved them when the image was made: a flat JSON array
  // of [request, snapshot path, 1 when the runtime's path cache keeps the
  // answer, else 0] triples.
  kStoreResolved = 4,
  // The code caches of the large functions a CommonJS script makes from
  // text with the Function constructor, as the runtime's own records (see
  // the runtime's dynamic function cache binding), which the module hooks
  // hand to the runtime when the script loads.
  kStoreFunctions = 5,
};
inline constexpr int kStoreKindCount = 6;
inline constexpr std::string_view kLineShapeMark = "LXLN";

// VIRTUAL_FILESYSTEM, the index, is the script literal [KEYS, STRIPES]:
// KEYS is one string, every entity's key in entity order, joined by
// kKeySeparator; STRIPES holds per entity, kind by kind, the stripe's
// offset and length, or kNoStripe twice where the entity has none.  Read at
// start as two literals, it is turned into a table only when first asked.
inline constexpr char kKeySeparator = '\0';
inline constexpr int kNoStripe = -1;
// DICT, the dictionary of a compressed image, is one string: the path
// segments joined by kKeySeparator in code order, so that a segment's code
// is its place written in base 36.

// DOCOMPRESS: how every stripe is stored.  Non-zero also switches on the
// dictionary coding of index keys and links.
enum class Compression : int { kNone = 0, kGzip = 1, kBrotli = 2 };

inline constexpr std::string_view kSnapshotRoot = "/snapshot";
// The application folder, whatever its name on the build machine.
inline constexpr std::string_view kAppRoot = "/snapshot/larvix";
inline constexpr std::string_view kDefaultEntrypoint =
    "/snapshot/larvix/src/bin.js";

// The four placeholder fields of the built-in bootstrap script.  Unstamped,
// each is its marker text (the quotes are not part of the field); stamped,
// the value's decimal digits padded with blanks to the same width.
struct PlaceholderField {
  std::string_view name;
  std::string_view marker;
};
inline constexpr PlaceholderField kPayloadPositionField{
    "PAYLOAD_POSITION", "// PAYLOAD_POSITION //"};
inline constexpr PlaceholderField kPayloadSizeField{"PAYLOAD_SIZE",
                                                    "// PAYLOAD_SIZE //"};
inline constexpr PlaceholderField kPreludePositionField{
    "PRELUDE_POSITION", "// PRELUDE_POSITION //"};
inline constexpr PlaceholderField kPreludeSizeField{"PRELUDE_SIZE",
                                                    "// PRELUDE_SIZE //"};
inline constexpr PlaceholderField kPlaceholderFields[] = {
    kPayloadPositionField, kPayloadSizeField, kPreludePositionField,
    kPreludeSizeField};
inline constexpr int kFieldCount = 4;
// Two more fields of the same script: where in the runtime image the code
// cache of the prelude lies, and its length.  Left at 0 when there is none.
inline constexpr PlaceholderField kPreludeCachePositionField{
    "PRELUDE_CACHE_POSITION", "// PRELUDE_CACHE_POSITION //"};
inline constexpr PlaceholderField kPreludeCacheSizeField{
    "PRELUDE_CACHE_SIZE", "// PRELUDE_CACHE_SIZE //"};
// The script reads a field with `| 0`, a signed 32-bit conversion.
inline constexpr std::uint64_t kStampLimit = std::uint64_t{1} << 31;

// The prelude text frame, in order: head, body, common head, common module,
// common tail, index, then each further value behind kValueSeparator, then
// kFrameTail.
inline constexpr std::string_view kFrameHead =
    "(function(process, require, console, EXECPATH_FD, PAYLOAD_POSITION, "
    "PAYLOAD_SIZE) { return (function (REQUIRE_COMMON, VIRTUAL_FILESYSTEM, "
    "DEFAULT_ENTRYPOINT, SYMLINKS, DICT, DOCOMPRESS) { \n        ";
inline constexpr std::string_view kFrameCommonHead =
    "\n})(function (exports) {\n";
inline constexpr std::string_view kFrameCommonTail = "\n},\n";
inline constexpr std::string_view kValueSeparator = "\n,\n";
inline constexpr std::string_view kFrameTail = "\n);\n})";

// The body ends with the texts of its late sections, which the start
// neither compiles nor loads compiled code of, inside the comment of one
// function whose text the start-up script reads back (toString) when it
// first needs one:
//   function lateSectionTexts() {/*
//   <late section> NAME
//   TEXT...
//   */}
// In TEXT every '%' stands as "%25" and every '/' behind a '*' as "%2F".
inline constexpr std::string_view kLateSectionMark = "<late section> ";

// The body's last line is the section table, a line comment that maps a
// line of the framed prelude back to its section file:
//   // <section lines> LINE NAME LINE NAME ...
// LINE is the first line of section NAME in the body (the body's first line
// is 1), for each section the start compiles, in order; the framed text
// (what a stack frame of the start-up script names) has kFrameHeadLines
// more lines before it.  A late section compiles under its own file name.
inline constexpr std::string_view kSectionTableMark = "// <section lines> ";
inline constexpr int kFrameHeadLines = 1;

// The hash table ends the file, behind the prelude, for `--verify`: the
// hash of every stripe and of the other regions as written, so that damage
// is found and named.  Little-endian throughout:
//   region records, 32 bytes each: kind (u32, a RegionKind), 0 (u32),
//     offset in the file (u64), length (u64), hash (u64); a kind may have
//     several records (the runtime around its prelude cache, the prelude
//     around its index);
//   stripe hashes, 8 bytes each, one per stripe in payload order (entity
//     order, store kinds ascending, as the index lists them);
//   the footer, kHashFooterSize bytes: region count (u32), 0 (u32), stripe
//     count (u64), the hash of the table from its first record to here
//     (u64), then kHashTableMagic.
// Every hash is the first 8 bytes of the SHA-256 digest of the bytes as
// stored, compressed or not, in digest order: the prelude can check a
// stripe with the runtime's own crypto (prelude/snapshot/stripe_hashes.js
// does, for a manifest that does not parse, to tell damage from a file
// stored as it was shipped).
enum RegionKind : std::uint32_t {
  kRegionRuntime = 0,       // the runtime image, stamped
  kRegionPreludeCache = 1,  // the prelude's code cache in the runtime's area
  kRegionPrelude = 2,       // the framed prelude but for its index
  kRegionIndex = 3,         // VIRTUAL_FILESYSTEM inside the prelude
  kRegionStates = 4,        // the preloaded start-up states, behind the prelude
};
inline constexpr std::uint32_t kRegionKindCount = 5;
inline constexpr std::size_t kHashRecordSize = 32;
inline constexpr std::size_t kStripeHashSize = 8;
inline constexpr std::size_t kHashFooterSize = 32;
inline constexpr std::string_view kHashTableMagic = "LXHASH01";

}  // namespace larvix::format

#endif  // LARVIX_IMAGE_FORMAT_H_
