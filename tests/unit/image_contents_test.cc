// What the image maker stores of an application folder: the glob matcher,
// npm's publishing rules for the app's own files, development packages,
// and the --include and --exclude rules over them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "contents.h"
#include "glob.h"
#include "tree.h"

namespace larvix::image {
namespace {
namespace fs = std::filesystem;

TEST(Glob, PatternsOverPaths) {
  const struct {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      {"*.js", "a.js", true},        {"*.js", "lib/a.js", false},   {"*", ".hidden", true},
      {"lib/*", "lib/a.js", true},   {"lib/*", "lib/a/b.js", false}, {"lib/**", "lib/a/b.js", true},
      {"**/*.md", "README.md", true}, {"**/*.md", "a/b/c.md", true}, {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},   {"a?c", "abc", true},          {"a?c", "a/c", false},
      {"[ab]x", "bx", true},         {"[!ab]x", "bx", false},       {"[a-c]x", "cx", true},
      {"[^~$]", "~", false},         {"\\*", "*", true},            {"\\*", "a", false},
      {"data", "data", true},        {"data", "data/x", false},     {"/x", "/x", true},
      {"/x", "x", false},            {"a*b*c", "axxbyyc", true},    {"a*b*c", "axxbyy", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobMatches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
  }
  // The third argument turns on matching without regard to case; left out, case matters.
  EXPECT_TRUE(GlobMatches("ReadMe.MD", "README.md", true));
  EXPECT_FALSE(GlobMatches("ReadMe.MD", "README.md"));
  // An empty alternative is kept and gives plain "readme". The bracket inside the braces is passed
  // through unread, for the matcher to interpret later.
  EXPECT_EQ(ExpandBraces("readme{,.*[^~$]}"),
            (std::vector<std::string>{"readme", "readme.*[^~$]"}));
  EXPECT_EQ(ExpandBraces("{a,b{c,d}}.js"),
            (std::vector<std::string>{"a.js", "bc.js", "bd.js"}));
  // A brace that is never closed is ordinary text, so the pattern comes back as its own single
  // expansion.
  EXPECT_EQ(ExpandBraces("x{y"), std::vector<std::string>{"x{y"});
  EXPECT_TRUE(GlobCouldMatchBelow("lib/a/*.js", "lib"));
  EXPECT_TRUE(GlobCouldMatchBelow("lib/**", "lib/deep/er"));
  EXPECT_FALSE(GlobCouldMatchBelow("lib/a/*.js", "src"));
  EXPECT_FALSE(GlobCouldMatchBelow("lib", "lib"));
}

class ContentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/larvix-contents-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  // The default text is one arbitrary letter, as most files here matter only by their paths.
  void Write(const std::string& name, const std::string& text = "x") {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name, std::ios::binary) << text;
  }
  // The files stored, relative to the app folder.
  std::set<std::string> Stored(const std::string& manifest, ContentSettings settings = {},
                               std::vector<std::string>* unmatched = nullptr) {
    // The manifest goes to disk as well as to the choice, which is why package.json appears in
    // every expected set. Each call overwrites it, so a test can call this several times over the
    // same folder.
    Write("package.json", manifest);
    ContentChoice choice(root_, nlohmann::json::parse(manifest), std::move(settings));
    const Tree tree = ScanAppTree(root_, &choice);
    // Read after the scan, because the scan is what puts the folder's paths to the choice.
    if (unmatched) *unmatched = choice.UnmatchedIncludes();
    std::set<std::string> files;
    for (const Entry& entry : tree.entries()) {
      // Folders are skipped, links are kept. The root entry "/snapshot/larvix" has 16 characters
      // and the prefix 17, so without the check substr would throw on it.
      if (entry.kind != EntryKind::kFolder) files.insert(entry.path.substr(strlen("/snapshot/larvix/")));
    }
    return files;
  }
  fs::path root_;
};

TEST_F(ContentsTest, WithoutAFilesFieldEverythingNpmWouldPublish) {
  for (const char* file : {"bin.js", "lib/x.js", "test/t.js", ".npmrc", "package-lock.json",
                           ".git/config", "lib/.DS_Store", "a.js.orig", "npm-debug.log",
                           "node_modules/dep/index.js", "node_modules/dep/.npmrc"}) {
    Write(file);
  }
  EXPECT_EQ(Stored(R"({"name":"t","bin":"bin.js"})"),
            (std::set<std::string>{"package.json", "bin.js", "lib/x.js", "test/t.js",
                                   "node_modules/dep/index.js", "node_modules/dep/.npmrc"}));
}

TEST_F(ContentsTest, TheFilesFieldAndWhatIsAlwaysIn) {
  for (const char* file : {"cli.js", "lib/x.js", "lib/y.map", "README.md", "LICENSE", "Licence.txt",
                           "readme.md~", "CHANGELOG.md", "docs/a.md", "main.js", "data/one.txt",
                           "extra.txt", "npm-shrinkwrap.json"}) {
    Write(file);
  }
  EXPECT_EQ(Stored(R"({"name":"t","main":"./main.js","bin":{"t":"cli.js"},
                       "files":["lib/*.js","data/","extra.txt","gone"]})"),
            (std::set<std::string>{"package.json", "cli.js", "main.js", "lib/x.js", "README.md",
                                   "LICENSE", "Licence.txt", "data/one.txt", "extra.txt"}));
}

// The same folder is scanned twice, before and after a root .npmignore appears, so the difference
// between the two sets is the effect of that file.
TEST_F(ContentsTest, IgnoreFilesNpmignoreBeforeGitignoreAndNestedOnes) {
  for (const char* file : {"bin.js", "build/out.js", "tmp.log", "lib/a.js", "lib/secret.key",
                           "lib/keep.log"}) {
    Write(file);
  }
  Write(".gitignore", "build/\n*.log\n");
  // The nested "!keep.log" does not bring back what the outer "*.log" drops: lib/keep.log is
  // missing from the first set and appears only when the root .gitignore no longer counts. "*.key"
  // holds in both scans, since nothing replaces this nested file.
  Write("lib/.gitignore", "# keys stay home\n*.key\n!keep.log\n");
  EXPECT_EQ(Stored(R"({"name":"t","bin":"bin.js"})"),
            (std::set<std::string>{"package.json", "bin.js", "lib/a.js"}));
  Write(".npmignore", "tmp.log\n");  // replaces .gitignore at its level
  EXPECT_EQ(Stored(R"({"name":"t","bin":"bin.js"})"),
            (std::set<std::string>{"package.json", "bin.js", "build/out.js", "lib/a.js",
                                   "lib/keep.log"}));
}

// The user's rules are laid over npm's choice, and they also reach into node_modules, whose files
// are stored without any rule.
TEST_F(ContentsTest, IncludeAndExcludeTheLastMatchingRuleWins) {
  for (const char* file : {"bin.js", "data/a.txt", "data/b.txt", "data/deep/c.txt", "secret/k",
                           "node_modules/dep/index.js", "node_modules/dep/README.md"}) {
    Write(file);
  }
  Write(".npmignore", "secret\n");
  const char* manifest = R"({"name":"t","bin":"bin.js","files":["bin.js"]})";
  std::vector<std::string> unmatched;
  // data/deep/c.txt matches the first rule and then the second, so it ends up excluded.
  // "./secret/k" overrides both the ignore file and the "files" field, and its leading "./" does
  // not matter. An include that matches no file is reported through unmatched and is no error.
  EXPECT_EQ(Stored(manifest, {{{true, "data"}, {false, "data/deep/**"}, {true, "./secret/k"},
                               {false, "node_modules/**/*.md"}, {true, "nothing/*"}}},
                   &unmatched),
            (std::set<std::string>{"package.json", "bin.js", "data/a.txt", "data/b.txt",
                                   "secret/k", "node_modules/dep/index.js"}));
  EXPECT_EQ(unmatched, std::vector<std::string>{"nothing/*"});
  // The same kind of rules the other way round: the later include of the whole folder takes
  // data/a.txt back in.
  EXPECT_EQ(Stored(manifest, {{{false, "data/a.txt"}, {true, "data"}}}),
            (std::set<std::string>{"package.json", "bin.js", "data/a.txt", "data/b.txt",
                                   "data/deep/c.txt", "node_modules/dep/index.js",
                                   "node_modules/dep/README.md"}));
  // A pattern that names a folder covers everything below it, so excluding node_modules/dep
  // removes both of its files.
  EXPECT_EQ(Stored(manifest, {{{true, "data"}, {false, "data/a.txt"}, {false, "node_modules/dep"}}}),
            (std::set<std::string>{"package.json", "bin.js", "data/b.txt", "data/deep/c.txt"}));
}

// What counts as a development package is read from the lockfile's "dev" flags, not from the
// manifest, which names no dependencies here.
TEST_F(ContentsTest, DevelopmentPackagesAndTheirCommandLinksLeftOut) {
  Write("bin.js");
  Write("node_modules/run/index.js");
  Write("node_modules/lint/cli.js");
  Write("node_modules/lint/node_modules/helper/index.js");
  fs::create_directories(root_ / "node_modules/.bin");
  // The target is relative to the .bin folder that holds the link. That folder is made first
  // because create_symlink does not create it.
  fs::create_symlink("../lint/cli.js", root_ / "node_modules/.bin/lint");
  Write("package-lock.json", R"({"lockfileVersion":3,"packages":{
      "":{"name":"t"},
      "node_modules/run":{"version":"1.0.0"},
      "node_modules/lint":{"version":"1.0.0","dev":true},
      "node_modules/lint/node_modules/helper":{"version":"1.0.0","dev":true}}})");
  const char* manifest = R"({"name":"t","bin":"bin.js"})";
  // The link .bin/lint is left out along with the package it points to; stored alone it would lead
  // nowhere.
  EXPECT_EQ(Stored(manifest), (std::set<std::string>{"package.json", "bin.js",
                                                     "node_modules/run/index.js"}));
  // No rules, but development packages are included, and with them the link comes back.
  EXPECT_EQ(Stored(manifest, {{}, true}),
            (std::set<std::string>{"package.json", "bin.js", "node_modules/run/index.js",
                                   "node_modules/lint/cli.js", "node_modules/.bin/lint",
                                   "node_modules/lint/node_modules/helper/index.js"}));
  // The names are the lockfile's keys, and a package nested in a development package is listed on
  // its own.
  EXPECT_EQ(DevelopmentPackages(root_),
            (std::set<std::string>{"node_modules/lint", "node_modules/lint/node_modules/helper"}));
}

}  // namespace
}  // namespace larvix::image
