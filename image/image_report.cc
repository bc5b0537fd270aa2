/*
 * Reads a finished image whole and describes it as text, working inward from the stamped fields.
 * Those give the bounds of the runtime, payload and prelude; the runtime region is then searched
 * for baked options, the prelude cache and the preloaded states, and the prelude is split into its
 * values and index. The region helpers work on views into the one loaded string, so it must stay
 * alive and unchanged while the report is built.
 */
#include "image_report.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "baked_options.h"
#include "error.h"
#include "file_io.h"
#include "format.h"
#include "integrity.h"
#include "layout.h"
#include "preloaded_state.h"
#include "preloaded_state_area.h"
#include "preloaded_states.h"
#include "prelude_frame.h"
#include "stamp.h"

namespace larvix::image {
namespace {

// An array rather than a pointer, so that sizeof counts the terminating zero, which the name
// comparison relies on.
constexpr char kAreaSymbol[] = "larvix_baked_option_area";

template <typename T>
bool ReadAt(std::string_view image, std::uint64_t offset, T* out) {
  // The offset is compared first because the subtraction would wrap for an offset past the end.
  // The bytes are then copied, as the offset need not be aligned for T.
  if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
  std::memcpy(out, image.data() + offset, sizeof(T));
  return true;
}

const char* CompressionName(int mode) {
  switch (mode) {
    case 0: return "none";
    case 1: return "gzip";
    case 2: return "brotli";
  }
  return "unknown";
}

}  // namespace

// Finds the area by walking the ELF section headers to a symbol table and looking for kAreaSymbol
// there. An image that is not 64-bit ELF, has no symbol table or lacks the symbol gives nullopt,
// which lets the caller fall back on the unstamped runtime.
std::optional<std::vector<std::string>> BakedOptionsFromSymbols(std::string_view image) {
  Elf64_Ehdr header;
  if (!ReadAt(image, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64) {
    return std::nullopt;
  }
  // The headers are all loaded before the search because a symbol table refers to other sections
  // by index: sh_link for its names, st_shndx for the symbol's home.
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!ReadAt(image, header.e_shoff + i * sizeof(Elf64_Shdr), &sections[i])) {
      return std::nullopt;
    }
  }
  for (const Elf64_Shdr& table : sections) {
    if (table.sh_type != SHT_SYMTAB || table.sh_link >= sections.size()) continue;
    const Elf64_Shdr& names = sections[table.sh_link];
    // The bound leaves out an incomplete entry at the table's end.
    for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      if (!ReadAt(image, table.sh_offset + at, &symbol)) return std::nullopt;
      const std::uint64_t name_at = names.sh_offset + symbol.st_name;
      if (name_at >= image.size()) continue;
      const std::string_view rest = image.substr(name_at);
      // The comparison takes in the terminating zero, so a longer name that merely starts with
      // kAreaSymbol does not match.
      if (rest.compare(0, sizeof kAreaSymbol, std::string_view(kAreaSymbol, sizeof kAreaSymbol)) != 0) {
        continue;
      }
      if (symbol.st_shndx >= sections.size()) return std::nullopt;
      const Elf64_Shdr& home = sections[symbol.st_shndx];
      // A symbol's value is an address, so it is turned into a file offset through its section:
      // with sh_addr 0x401000, sh_offset 0x1000 and st_value 0x401040 the area lies at 0x1040.
      const std::uint64_t offset = home.sh_offset + (symbol.st_value - home.sh_addr);
      if (offset + kBakedOptionAreaSize > image.size()) return std::nullopt;
      return ReadBakedOptions(image.substr(offset, kBakedOptionAreaSize));
    }
  }
  return std::nullopt;
}

namespace {

// The baked options, through the symbol table or else through the area's
// place in the unstamped runtime.
std::string DescribeBakedOptions(std::string_view runtime_region,
                                 const std::filesystem::path& runtime) {
  std::optional<std::vector<std::string>> baked = BakedOptionsFromSymbols(runtime_region);
  if (!baked && !runtime.empty()) {
    const std::string unstamped = ReadWholeFile(runtime);
    // The area's offset is found in the unstamped runtime but applied to the image's region, which
    // makes sense only when both have the same layout; a different size rules that out.
    if (unstamped.size() != runtime_region.size()) {
      throw FileError(runtime.string(), "is not the runtime the image was made from (its size differs)");
    }
    const std::size_t at = LocateBakedOptionArea(unstamped, runtime.string());
    baked = ReadBakedOptions(runtime_region.substr(at, kBakedOptionAreaSize));
  }
  if (!baked) return "baked options: unknown (stripped image; --runtime names its runtime)\n";
  std::string line = "baked options: " + std::to_string(baked->size());
  for (const auto& option : *baked) line += " " + option;
  return line + "\n";
}

// Where the prelude's code cache lies, as the bootstrap script will read it.
std::string DescribePreludeCache(std::string_view runtime_region) {
  const auto position = ReadStampedField(runtime_region, format::kPreludeCachePositionField);
  const auto size = ReadStampedField(runtime_region, format::kPreludeCacheSizeField);
  // An absent field means the runtime's script cannot name a cache at all, unlike a size of 0,
  // which means that none was stored.
  if (!position || !size) return "prelude cache: the runtime has no room for one\n";
  if (size->value <= 0) return "prelude cache: none\n";
  return "prelude cache: " + std::to_string(size->value) + " bytes at byte " +
         std::to_string(position->value) + ", then the prelude's text\n";
}

// Where each section of the start-up script begins in the script the
// runtime compiles, so that a stack frame naming it can be traced to the
// section's file and line.  The common module follows the body.
std::string DescribeSectionTable(const std::string& body) {
  const std::vector<SectionLines> sections = ReadSectionTable(body);
  if (sections.empty()) return "sections: none recorded\n";
  std::string out = "sections: " + std::to_string(sections.size()) +
                    ", by their first line in rur/prelude/bootstrap.js\n";
  for (const SectionLines& section : sections) {
    out += "section " + std::to_string(section.first_line) + " " + section.name + "\n";
  }
  const auto body_lines = std::count(body.begin(), body.end(), '\n');
  const auto head_lines = std::count(format::kFrameCommonHead.begin(),
                                     format::kFrameCommonHead.end(), '\n');
  // The common module starts after the newlines of the frame head, the body and the common head,
  // plus one because lines count from 1. A body with 100 newlines puts it at 1 + 100 + 2 + 1 =
  // 104.
  out += "section " + std::to_string(format::kFrameHeadLines + body_lines + head_lines + 1) +
         " common.js\n";
  return out;
}

// The stamped table of preloaded states: the stamp and the runtime's own
// build id mark it, which no other bytes of the runtime hold together.
std::string DescribePreloadedStates(std::string_view runtime) {
  const std::string id = ElfBuildId(runtime);
  if (id.empty()) return "preloaded states: none (the runtime has no build id)\n";
  // The id's length stands as one byte between the stamp and the id, so all three must follow one
  // another for a match.
  const std::string needle = std::string(kPreloadedStateStamp, sizeof(kPreloadedStateStamp)) +
                             static_cast<char>(id.size()) + id;
  const std::size_t at = runtime.find(needle);
  // The whole area has to fit in the region, since the reads below use fixed offsets from its
  // start.
  if (at == std::string_view::npos || at + kPreloadedStateAreaSize > runtime.size()) {
    return "preloaded states: none\n";
  }
  const auto* area = reinterpret_cast<const unsigned char*>(runtime.data() + at);
  std::ostringstream out;
  out << "preloaded state table at byte " << at << "\n";
  // The counts come from the file's bytes, so both loops are also capped by the table's capacity;
  // a damaged count cannot lead them past it.
  for (int i = 0; i < area[kStateCountAt] && i < static_cast<int>(kMaxStates); ++i) {
    const StateRecord record = ReadStateRecord(area, i);
    out << "preloaded state " << i << ": bytes " << record.offset << ".."
        << record.offset + record.size << " (" << record.size << " bytes), for";
    for (int n = 0; n < area[kNameCountAt] && n < static_cast<int>(kMaxStateNames); ++n) {
      const unsigned char* entry = area + kNamesAt + n * kStateNameRoom;
      // The last byte of a name's slot holds the index of the state it belongs to, so several
      // names can share one state.
      if (entry[kStateNameRoom - 1] != i) continue;
      // A name that fills its room has no terminating zero, so the length is bounded to stop short
      // of the index byte.
      const std::string name(reinterpret_cast<const char*>(entry), strnlen(reinterpret_cast<const char*>(entry), kStateNameRoom - 1));
      out << ' ' << (name.empty() ? "every start" : name);
    }
    out << "\n";
  }
  return out.str();
}

}  // namespace

// Throws an Error naming the file when the fields, the frame or the prelude's values cannot be
// read. `runtime` may be empty; it serves solely to find the baked options when the symbol table
// does not.
std::string DescribeImage(const std::filesystem::path& file,
                         const std::filesystem::path& runtime) {
  const std::string name = file.string();
  const std::string image = ReadWholeFile(file);
  const auto fields = ReadStampedFields(image);
  if (!fields) throw FileError(name, "the four placeholder fields were not found");
  std::ostringstream out;
  out << "file " << name << ": " << image.size() << " bytes\n";
  for (int i = 0; i < format::kFieldCount; ++i) {
    out << "field " << format::kPlaceholderFields[i].name << " at byte "
        << (*fields)[i].offset << ": '" << (*fields)[i].text << "' reads "
        << (*fields)[i].value << "\n";
  }
  // The places in `fields` follow kPlaceholderFields: payload position and size, then prelude
  // position and size.
  const std::int64_t payload_at = (*fields)[0].value, payload_size = (*fields)[1].value;
  const std::int64_t prelude_at = (*fields)[2].value, prelude_size = (*fields)[3].value;
  // A prelude position of 0 ends the report early, before the range checks and the split, as there
  // is no prelude to describe.
  if (prelude_at == 0) {
    out << "no prelude: the image runs as a plain runtime\n";
    return out.str();
  }
  const auto file_size = static_cast<std::int64_t>(image.size());
  if (payload_at < 0 || payload_size < 0 || prelude_at < 0 || prelude_size < 0 ||
      prelude_at + prelude_size > file_size) {
    throw FileError(name, "the stamped fields point past the end of the file");
  }
  // The prelude's line is left open here; the branches below finish it according to what follows
  // the prelude.
  out << "region runtime image: bytes 0.." << payload_at << "\n"
      << "region payload: bytes " << payload_at << ".." << payload_at + payload_size << " ("
      << payload_size << " bytes)\n"
      << "region prelude: bytes " << prelude_at << ".." << prelude_at + prelude_size << " ("
      << prelude_size << " bytes)";
  const std::int64_t prelude_end = prelude_at + prelude_size;
  const std::optional<std::uint64_t> table_size = HashTableSize(image);
  if (prelude_end == file_size) {
    out << ", ends the file\n";
  } else if (table_size && prelude_end + static_cast<std::int64_t>(*table_size) <= file_size) {
    // The table is placed from the end of the file, and what lies between it and the prelude is
    // the states. With the prelude ending at 1000, a file of 1300 bytes and a table of 200, the
    // table starts at 1100 and the states take 100 bytes.
    const std::int64_t table_at = file_size - static_cast<std::int64_t>(*table_size);
    if (table_at > prelude_end) {
      out << "\nregion preloaded states: bytes " << prelude_end << ".." << table_at << " ("
          << table_at - prelude_end << " bytes)";
    }
    out << "\nregion hash table: bytes " << table_at << ".." << file_size << " ("
        << *table_size << " bytes), ends the file\n";
  } else {
    // Without a table size that fits behind the prelude, the rest is reported by its length alone.
    out << ", followed by " << file_size - prelude_end << " bytes\n";
  }
  const std::string_view runtime_region(image.data(), static_cast<std::size_t>(payload_at));
  out << DescribeBakedOptions(runtime_region, runtime);
  out << DescribePreludeCache(runtime_region);
  out << DescribePreloadedStates(runtime_region);

  const auto pieces = SplitPrelude(std::string_view(image).substr(
      static_cast<std::size_t>(prelude_at), static_cast<std::size_t>(prelude_size)));
  if (!pieces) throw FileError(name, "the prelude is not in its frame");
  using nlohmann::ordered_json;
  const auto parse = [&](const std::string& text, const char* what) {
    // Parsing with exceptions off yields a discarded value for bad text, which becomes an Error
    // naming the file and the value.
    ordered_json value = ordered_json::parse(text, nullptr, false);
    if (value.is_discarded()) throw FileError(name, std::string(what) + " is not JSON");
    return value;
  };
  const ordered_json links = parse(pieces->values.symlinks_json, "SYMLINKS");
  const ordered_json entrypoint = parse(pieces->values.entrypoint_json, "DEFAULT_ENTRYPOINT");
  std::vector<IndexEntity> index;
  std::vector<std::string> segments;
  try {
    index = ReadIndex(pieces->values.index_json);
    segments = ReadDictionary(pieces->values.dict_json);
  } catch (const Error& error) {
    // The readers get the text alone and cannot know which file it came from, so their message is
    // thrown again with the name in front.
    throw FileError(name, error.what());
  }
  // Either compression mode also switches on dictionary coding, so keys and link targets are
  // decoded for display in both cases.
  const bool coded = pieces->values.docompress != 0;
  auto shown = [&](const std::string& key) { return coded ? DecodeKey(key, segments) : key; };

  out << "prelude body: " << pieces->body.size() << " bytes; common module: "
      << pieces->common.size() << " bytes\n"
      << "DOCOMPRESS " << pieces->values.docompress << " ("
      << CompressionName(pieces->values.docompress) << ")\n"
      << "DEFAULT_ENTRYPOINT " << entrypoint.get<std::string>() << "\n"
      << "DICT " << segments.size() << " entries\n"
      << "SYMLINKS " << links.size() << " entries\n"
      << "VIRTUAL_FILESYSTEM " << index.size() << " entries\n";
  out << DescribeSectionTable(pieces->body);
  for (const IndexEntity& entity : index) {
    std::string kinds, lengths;
    // Kinds and lengths are gathered in the same pass and so line up by place: stripes of kinds 1
    // and 3 with 120 and 45 bytes print as "kinds 1,3" and "lengths 120,45".
    for (int kind = 0; kind < format::kStoreKindCount; ++kind) {
      if (!entity.stripes[kind]) continue;
      kinds += (kinds.empty() ? "" : ",") + std::to_string(kind);
      lengths += (lengths.empty() ? "" : ",") + std::to_string(entity.stripes[kind]->length);
    }
    out << "entry " << shown(entity.key) << "\tkinds " << kinds << "\tlengths " << lengths;
    // The lookup uses the key as stored, since links are coded like the index; the target is
    // decoded just for the output.
    if (links.contains(entity.key)) out << "\tlink " << shown(links[entity.key].get<std::string>());
    // The stored key is added when it differs in form from the path shown, so an entry can be
    // matched with the raw index.
    if (coded) out << "\tkey " << entity.key;
    out << "\n";
  }
  return out.str();
}

}  // namespace larvix::image
