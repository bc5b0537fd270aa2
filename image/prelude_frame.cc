/*
 * Builds the prelude's text from a directory of script sections and takes such a text apart again.
 * ReadPreludeBody joins the sections in the order of sections.txt and appends a table of their
 * first lines, which ReadSectionTable turns into lines of the framed text. FramePrelude sets the
 * body, the common module and the values between fixed markers, and SplitPrelude cuts at the same
 * markers. The order of the pieces is therefore shared by FramePrelude, FramedIndexOffset and
 * SplitPrelude, and has to change in all three together.
 */
#include "prelude_frame.h"

#include <algorithm>
#include <sstream>

#include "error.h"
#include "file_io.h"
#include "format.h"
#include "layout.h"

namespace larvix::image {
namespace fs = std::filesystem;

std::vector<PreludeSection> ListPreludeSections(const fs::path& prelude_dir) {
  static constexpr std::string_view kLate = "late ";
  const fs::path list = prelude_dir / "sections.txt";
  std::istringstream lines(ReadWholeFile(list));
  std::vector<PreludeSection> sections;
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const auto last = line.find_last_not_of(" \t\r");
    std::string name = line.substr(first, last - first + 1);
    PreludeSection section;
    if (name.compare(0, kLate.size(), kLate) == 0) {
      section.late = true;
      // The name is already trimmed, so something other than a space follows the prefix: "late
      // x.js" gives "x.js". A line of just "late" does not match the prefix and names an ordinary
      // section.
      name = name.substr(name.find_first_not_of(' ', kLate.size()));
    }
    section.file = prelude_dir / name;
    section.name = std::move(name);
    sections.push_back(std::move(section));
  }
  if (sections.empty()) throw FileError(list.string(), "names no section files");
  return sections;
}

namespace {

constexpr int CountLines(std::string_view text) {
  int lines = 0;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}
static_assert(CountLines(format::kFrameHead) == format::kFrameHeadLines,
              "the section table's line numbers assume the frame head's line count");

// A late section's text as it stands in the comment of lateSectionTexts():
// every '%' written as "%25" and every '/' that follows a '*' as "%2F", so
// that no "*/" ends the comment early.
std::string LateSectionInComment(const std::string& name, const std::string& text) {
  std::string out = "\n" + std::string(format::kLateSectionMark) + name + "\n";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Escaping '%' as well keeps the encoding reversible: a "%2F" already in the text becomes
    // "%252F" and cannot be mistaken for an escaped '/'.
    if (text[i] == '%') {
      out += "%25";
    } else if (text[i] == '/' && i > 0 && text[i - 1] == '*') {
      out += "%2F";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string ReadPreludeBody(const fs::path& prelude_dir) {
  std::string body;
  std::string late;
  std::string table(format::kSectionTableMark);
  int line = 1;
  for (const PreludeSection& section : ListPreludeSections(prelude_dir)) {
    if (!fs::is_regular_file(section.file)) {
      throw FileError(section.file.string(), "the prelude section named in " +
                                                 (prelude_dir / "sections.txt").string() +
                                                 " is missing");
    }
    std::string text = ReadWholeFile(section.file);
    // Without the final line feed the next section would start on this one's last line and the
    // line count would fall short. An empty file becomes one blank line.
    if (text.empty() || text.back() != '\n') text += '\n';
    if (section.late) {
      late += LateSectionInComment(section.name, text);
    } else {
      // Written before `line` moves on, so it is the section's first line within the body:
      // sections a and b of 10 and 5 lines give "1 a 11 b".
      table += std::to_string(line) + " " + section.name + " ";
      line += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
      body += text;
    }
  }
  // Late texts come after the compiled sections, so they shift none of the lines in the table.
  body += "function lateSectionTexts() {/*" + late + "*/}\n";
  table.pop_back();
  return body + table + "\n";
}

std::vector<SectionLines> ReadSectionTable(std::string_view body) {
  std::vector<SectionLines> sections;
  // The table ends the body, so the last mark is the real one even if a section's text holds the
  // same characters.
  const std::size_t at = body.rfind(format::kSectionTableMark);
  if (at == std::string_view::npos) return sections;
  std::istringstream words(std::string(body.substr(at + format::kSectionTableMark.size())));
  SectionLines section;
  while (words >> section.first_line >> section.name) {
    // The table counts from the body's start; the line feeds of the frame head come before it.
    section.first_line += format::kFrameHeadLines;
    sections.push_back(section);
  }
  return sections;
}

std::string ReadCommonModule(const fs::path& prelude_dir) {
  std::string text = ReadWholeFile(prelude_dir / "common.js");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string FramePrelude(std::string_view body, std::string_view common,
                         const PreludeValues& values) {
  std::string text;
  text.reserve(body.size() + common.size() + values.index_json.size() + 4096);
  text += format::kFrameHead;
  text += body;
  text += format::kFrameCommonHead;
  text += common;
  text += format::kFrameCommonTail;
  text += values.index_json;
  // SplitPrelude reads these back by position, as values[0] to values[2], with the compression
  // mode as values[3].
  for (const std::string* value :
       {&values.entrypoint_json, &values.symlinks_json, &values.dict_json}) {
    text += format::kValueSeparator;
    text += *value;
  }
  text += format::kValueSeparator;
  text += std::to_string(values.docompress);
  text += format::kFrameTail;
  return text;
}

std::size_t FramedIndexOffset(std::string_view body, std::string_view common) {
  return format::kFrameHead.size() + body.size() + format::kFrameCommonHead.size() +
         common.size() + format::kFrameCommonTail.size();
}

std::optional<PreludePieces> SplitPrelude(std::string_view text) {
  using format::kValueSeparator;
  if (text.substr(0, format::kFrameHead.size()) != format::kFrameHead) return std::nullopt;
  // The size check keeps head and tail from overlapping and the subtraction from wrapping around.
  if (text.size() < format::kFrameHead.size() + format::kFrameTail.size() ||
      text.substr(text.size() - format::kFrameTail.size()) != format::kFrameTail) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(0, text.size() - format::kFrameTail.size());
  // The values are one line each, so the separators are found from the end.
  std::string_view values[4];
  // Fills the array from the back, compression mode first. The index is not among them, as the
  // common module's tail marker precedes it, not a separator.
  for (int i = 3; i >= 0; --i) {
    const std::size_t at = rest.rfind(kValueSeparator);
    if (at == std::string_view::npos) return std::nullopt;
    values[i] = rest.substr(at + kValueSeparator.size());
    rest = rest.substr(0, at);
  }
  const std::size_t tail_at = rest.rfind(format::kFrameCommonTail);
  if (tail_at == std::string_view::npos) return std::nullopt;
  PreludePieces pieces;
  pieces.values.index_json = std::string(rest.substr(tail_at + format::kFrameCommonTail.size()));
  rest = rest.substr(0, tail_at);
  const std::size_t head_at = rest.rfind(format::kFrameCommonHead);
  // A marker found inside the frame head would make the body's length below wrap around.
  if (head_at == std::string_view::npos || head_at < format::kFrameHead.size()) {
    return std::nullopt;
  }
  pieces.common = std::string(rest.substr(head_at + format::kFrameCommonHead.size()));
  pieces.body = std::string(rest.substr(format::kFrameHead.size(),
                                        head_at - format::kFrameHead.size()));
  pieces.values.entrypoint_json = std::string(values[0]);
  pieces.values.symlinks_json = std::string(values[1]);
  pieces.values.dict_json = std::string(values[2]);
  // std::stoi throws when the text does not start with a number or the number does not fit an int;
  // either way the text is no valid frame.
  try {
    pieces.values.docompress = std::stoi(std::string(values[3]));
  } catch (...) {
    return std::nullopt;
  }
  return pieces;
}

}  // namespace larvix::image
