// The prelude: the start-up script's body and the common module, framed as
// one parenthesised function expression together with the snapshot's five
// values (index, entrypoint, links, dictionary, compression mode).
#ifndef LARVIX_IMAGE_PRELUDE_FRAME_H_
#define LARVIX_IMAGE_PRELUDE_FRAME_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larvix::image {

// The section files named by `prelude_dir`/sections.txt (one per line;
// blank lines and lines starting with '#' are skipped), in that order.  A
// line "late FILE" names a late section (see ReadPreludeBody).
struct PreludeSection {
  std::filesystem::path file;
  std::string name;  // as sections.txt gives it
  bool late = false;
};
std::vector<PreludeSection> ListPreludeSections(const std::filesystem::path& prelude_dir);

// The body: the sections' texts end to end, each ending with a line feed,
// then the texts of the late sections in the comment of
// lateSectionTexts() (format::kLateSectionMark tells how), then the
// section table (format::kSectionTableMark).  A late section
// is kept out of the code the start compiles, and so out of the code
// cache, whose loading costs every start in proportion to its size; the
// start-up script compiles its text as a function body when it is first
// asked for.
// An Error names a missing or unreadable section.
std::string ReadPreludeBody(const std::filesystem::path& prelude_dir);

// The body's section table (format::kSectionTableMark): each compiled
// section with its first line in the framed prelude, in order; empty when
// the body has none.
struct SectionLines {
  int first_line = 0;
  std::string name;
};
std::vector<SectionLines> ReadSectionTable(std::string_view body);

// The common module, `prelude_dir`/common.js, without its final line feeds.
std::string ReadCommonModule(const std::filesystem::path& prelude_dir);

// The five values, each already written as script-safe JSON.
struct PreludeValues {
  std::string index_json;
  std::string entrypoint_json;
  std::string symlinks_json;
  std::string dict_json;
  int docompress = 0;
};

std::string FramePrelude(std::string_view body, std::string_view common,
                         const PreludeValues& values);

// Where FramePrelude puts the index: right behind the common module.
std::size_t FramedIndexOffset(std::string_view body, std::string_view common);

// The pieces of a framed prelude text; nullopt when the frame is not there.
struct PreludePieces {
  std::string body;
  std::string common;
  PreludeValues values;
};
std::optional<PreludePieces> SplitPrelude(std::string_view text);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_PRELUDE_FRAME_H_
