// The prelude text frame, byte for byte, and the reading of the prelude's
// section list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "error.h"
#include "prelude_frame.h"

namespace larvix::image {
namespace {
namespace fs = std::filesystem;

// The frame spelled out here on its own, so that a changed constant in the
// maker shows up as a difference.
TEST(ImageFrameTest, FramesBodyCommonAndValuesExactly) {
  // All values but the last are JSON text already. The frame copies them as they are, so quoting
  // is the caller's task: an empty dictionary is passed as two quote characters.
  PreludeValues values;
  values.index_json = "[\"/snapshot\",[-1,-1,-1,-1,0,2,2,5,-1,-1]]";
  values.entrypoint_json = "\"/snapshot/larvix/src/bin.js\"";
  values.symlinks_json = "{}";
  values.dict_json = "\"\"";
  values.docompress = 0;
  const std::string text = FramePrelude("BODY;\n", "// common\nexports.a = 1;\n// end", values);
  const std::string expected =
      "(function(process, require, console, EXECPATH_FD, PAYLOAD_POSITION, PAYLOAD_SIZE) "
      "{ return (function (REQUIRE_COMMON, VIRTUAL_FILESYSTEM, DEFAULT_ENTRYPOINT, SYMLINKS, "
      "DICT, DOCOMPRESS) { \n        BODY;\n"
      "\n})(function (exports) {\n// common\nexports.a = 1;\n// end\n},\n"
      "[\"/snapshot\",[-1,-1,-1,-1,0,2,2,5,-1,-1]]\n,\n\"/snapshot/larvix/src/bin.js\"\n,\n{}\n,\n\"\""
      "\n,\n0\n);\n})";
  EXPECT_EQ(text, expected);
}

// Splitting must undo framing exactly, even when the pieces contain text that looks like the
// frame.
TEST(ImageFrameTest, SplitReadsBackEveryPiece) {
  PreludeValues values{"[\"0/1\",[-1,-1,-1,-1,-1,-1,0,5,-1,-1]]", "\"/snapshot/e.js\"",
                       "{\"0/1\":\"0/2\"}", "\"\\u0000snapshot\\u0000e.js\"", 2};
  // The second line of this body is the very seam the frame puts between body and common module. A
  // split at its first appearance would cut the body short.
  const std::string body = "const a = '\\n,\\n';\n})(function (exports) {\n";
  const std::string common = "exports.x = '},';\n// last";
  const auto pieces = SplitPrelude(FramePrelude(body, common, values));
  // An assertion and not an expectation, because the lines below dereference the optional.
  ASSERT_TRUE(pieces.has_value());
  EXPECT_EQ(pieces->body, body);
  EXPECT_EQ(pieces->common, common);
  EXPECT_EQ(pieces->values.index_json, values.index_json);
  EXPECT_EQ(pieces->values.entrypoint_json, values.entrypoint_json);
  EXPECT_EQ(pieces->values.symlinks_json, values.symlinks_json);
  EXPECT_EQ(pieces->values.dict_json, values.dict_json);
  EXPECT_EQ(pieces->values.docompress, 2);
  // Text that has no such frame gives an empty optional, not an exception.
  EXPECT_FALSE(SplitPrelude("(function() {})").has_value());
}

class PreludeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/larvix-frame-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  fs::path dir_;
};

// Covers the list's syntax, the joining of the sections and the table of their first lines at the
// end of the body.
TEST_F(PreludeDirTest, BodyIsTheListedSectionsInOrderEachEndingWithALineFeed) {
  // The order is the list's and not alphabetical: b/second.js comes first. Blank lines and lines
  // starting with "#" are skipped, and spaces around a name are trimmed.
  Write("sections.txt", "# the body\nb/second.js\n\n  a/first.js  \n# a/not-this.js\n");
  // Has no final line feed, so one must be added; otherwise the text that follows would continue
  // on the same line.
  Write("a/first.js", "first();");
  Write("b/second.js", "second();\n");
  Write("a/not-this.js", "never();\n");
  const std::string body = ReadPreludeBody(dir_);
  EXPECT_EQ(body,
            "second();\nfirst();\nfunction lateSectionTexts() {/**/}\n"
            "// <section lines> 1 b/second.js 2 a/first.js\n");
  // The table's lines are those of the framed text, behind the frame head.
  const std::vector<SectionLines> table = ReadSectionTable(body);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].first_line, 2);
  EXPECT_EQ(table[0].name, "b/second.js");
  EXPECT_EQ(table[1].first_line, 3);
  EXPECT_EQ(table[1].name, "a/first.js");
  EXPECT_TRUE(ReadSectionTable("first();\n").empty());
}

TEST_F(PreludeDirTest, LateSectionsStandInACommentThatNothingEndsEarly) {
  Write("sections.txt", "now.js\nlate  b/later.js\nlate c.js\n");
  Write("now.js", "now();\n");
  Write("b/later.js", "/* a */ return '100%' + /x*/.source;");
  Write("c.js", "return 2;\n");
  EXPECT_EQ(ReadPreludeBody(dir_),
            "now();\n"
            "function lateSectionTexts() {/*\n"
            "<late section> b/later.js\n"
            "/* a *%2F return '100%25' + /x*%2F.source;\n"
            "\n<late section> c.js\n"
            "return 2;\n"
            "*/}\n"
            "// <section lines> 1 now.js\n");
  const std::vector<PreludeSection> sections = ListPreludeSections(dir_);
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_FALSE(sections[0].late);
  EXPECT_TRUE(sections[1].late);
  EXPECT_EQ(sections[1].file, dir_ / "b/later.js");
  EXPECT_EQ(sections[1].name, "b/later.js");
}

// Two failures are tried: a listed file that does not exist, which the message must name, and then
// the list itself missing.
TEST_F(PreludeDirTest, MissingSectionIsAnErrorNamingIt) {
  Write("sections.txt", "present.js\nabsent/gone.js\n");
  Write("present.js", "x();\n");
  try {
    ReadPreludeBody(dir_);
    FAIL() << "a missing section was accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("absent/gone.js"), std::string::npos) << e.what();
  }
  fs::remove(dir_ / "sections.txt");
  EXPECT_THROW(ReadPreludeBody(dir_), Error);
}

// All final line feeds go, not just one. The frame puts its own after the module, so a last line
// that is a comment cannot swallow the closing brace.
TEST_F(PreludeDirTest, CommonModuleLosesItsFinalLineFeeds) {
  Write("common.js", "exports.a = 1;\n// end\n\n");
  EXPECT_EQ(ReadCommonModule(dir_), "exports.a = 1;\n// end");
}

}  // namespace
}  // namespace larvix::image
