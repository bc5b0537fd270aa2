// Scanning an application folder into snapshot entries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "error.h"
#include "tree.h"
#include "walk.h"

namespace larvix::image {
namespace {
namespace fs = std::filesystem;

// Each fixture test gets a fresh application folder under /tmp, scans it with ScanAppTree and
// looks entries up by their snapshot path, where the folder appears as /snapshot/larvix. SetUp
// lays down files, an executable and a symbolic link, and TearDown deletes the folder, so a test
// may add or remove files freely before it scans. The scan reads the disk when called, so changes
// have to come first. The walk rules at the end work on path strings alone and need no folder.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array and not a literal pointer, because mkdtemp replaces the X characters in
    // place.
    char pattern[] = "/tmp/larvix-tree-test-XXXXXX";
    // Leaves SetUp on failure, so the writes below do not run with an empty app_ and land in the
    // working directory.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    app_ = pattern;
    Write("package.json", "{\"name\":\"fixture\"}");
    Write("README.md", "listed after the fixed names");
    Write("LICENSE", "");
    Write("src/bin.js", "require('./index');\n");
    Write("src/index.js", "");
    Write("node_modules/zeta/index.js", "module.exports = 1;\n");
    // Twenty bytes with the newline, the size the stat record test expects.
    Write("node_modules/alpha/bin/tool", "#!/usr/bin/env node\n");
    ::chmod((app_ / "node_modules/alpha/bin/tool").c_str(), 0755);
    Write("node_modules/alpha/.npmignore", "x");
    fs::create_directories(app_ / "node_modules/.bin");
    // A relative target resolves from the link's own folder, here node_modules/.bin.
    fs::create_symlink("../alpha/bin/tool", app_ / "node_modules/.bin/tool");
  }
  // remove_all deletes symbolic links themselves and does not follow them.
  void TearDown() override { fs::remove_all(app_); }
  void Write(const std::string& name, const std::string& text) {
    fs::create_directories((app_ / name).parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // later chmod or scan.
    std::ofstream(app_ / name, std::ios::binary) << text;
  }
  fs::path app_;
};

TEST_F(TreeTest, ListingsAreFixedAndSorted) {
  const Tree tree = ScanAppTree(app_);
  EXPECT_EQ(tree.Find("/snapshot")->listing, std::vector<std::string>{"larvix"});
  // package.json, src and node_modules come first in that order, then the remaining names sorted,
  // though SetUp wrote README.md before LICENSE.
  EXPECT_EQ(tree.Find("/snapshot/larvix")->listing,
            (std::vector<std::string>{"package.json", "src", "node_modules", "LICENSE",
                                      "README.md"}));
  EXPECT_EQ(tree.Find("/snapshot/larvix/node_modules")->listing,
            (std::vector<std::string>{".bin", "alpha", "zeta"}));
  EXPECT_EQ(tree.Find("/snapshot/larvix/node_modules/alpha")->listing,
            (std::vector<std::string>{".npmignore", "bin"}));
  // Every listed name is an entry and every entry but the root is listed.
  for (const Entry& entry : tree.entries()) {
    for (const auto& name : entry.listing) {
      EXPECT_NE(tree.Find(entry.path + "/" + name), nullptr) << entry.path << "/" << name;
    }
    // The root has no parent entry to look up.
    if (entry.path == "/snapshot") continue;
    // For /snapshot/larvix/src the last slash is at 16, giving the parent /snapshot/larvix and the
    // name src.
    const auto slash = entry.path.rfind('/');
    const Entry* parent = tree.Find(entry.path.substr(0, slash));
    ASSERT_NE(parent, nullptr) << entry.path;
    const auto& names = parent->listing;
    EXPECT_NE(std::find(names.begin(), names.end(), entry.path.substr(slash + 1)), names.end())
        << entry.path;
  }
}

TEST_F(TreeTest, LinksCarryTheirTargetsStatRecord) {
  const Tree tree = ScanAppTree(app_);
  const Entry* link = tree.Find("/snapshot/larvix/node_modules/.bin/tool");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->kind, EntryKind::kLink);
  // On disk the target is the relative ../alpha/bin/tool; the entry holds it resolved to an
  // absolute snapshot path, which Find takes directly.
  EXPECT_EQ(link->link_target, "/snapshot/larvix/node_modules/alpha/bin/tool");
  const Entry* target = tree.Find(link->link_target);
  EXPECT_EQ(StatRecordJson(*link, tree), StatRecordJson(*target, tree));
  // 33261 is octal 100755: a regular file with the permissions set in SetUp.
  EXPECT_EQ(StatRecordJson(*target, tree),
            "{\"mode\":33261,\"size\":20,\"isFileValue\":true,\"isDirectoryValue\":false,"
            "\"isSocketValue\":false,\"isSymbolicLinkValue\":false}");
}

TEST_F(TreeTest, EmptyFilesAndFoldersHaveSizeZero) {
  const Tree tree = ScanAppTree(app_);
  EXPECT_EQ(tree.Find("/snapshot/larvix/src/index.js")->size, 0u);
  const std::string folder = StatRecordJson(*tree.Find("/snapshot/larvix/src"), tree);
  // The match leaves out the mode, which for a created folder depends on the umask.
  EXPECT_NE(folder.find("\"size\":0,\"isFileValue\":false,\"isDirectoryValue\":true"),
            std::string::npos)
      << folder;
}

TEST_F(TreeTest, EntrypointMovesToTheFront) {
  Tree tree = ScanAppTree(app_);
  tree.MoveToFront("/snapshot/larvix/src/bin.js");
  EXPECT_EQ(tree.entries().front().path, "/snapshot/larvix/src/bin.js");
  // Lookup by path must still work after the entries have changed places.
  EXPECT_EQ(tree.Find("/snapshot")->path, "/snapshot");
  EXPECT_EQ(tree.entries()[1].path, "/snapshot");
}

struct BadLinkCase {
  const char* name;
  const char* target;
};

TEST_F(TreeTest, BadLinksAreRefusedNamingTheLink) {
  // Targets resolve from node_modules/.bin, so four steps up from there reach the file system root
  // and leave the application; "self" points at itself and never resolves.
  const BadLinkCase cases[] = {{"dangling", "../alpha/bin/missing"},
                               {"outside", "../../../../etc/hostname"},
                               {"self", "self"}};
  for (const auto& c : cases) {
    const fs::path link = app_ / "node_modules/.bin" / c.name;
    fs::create_symlink(c.target, link);
    try {
      ScanAppTree(app_);
      // Reached only if the scan did not throw; it records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << c.name << " link accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(link.string()), std::string::npos) << e.what();
    }
    // Each scan must meet just one bad link, or the message could name an earlier one.
    fs::remove(link);
  }
}

TEST_F(TreeTest, MissingManifestIsRefused) {
  fs::remove(app_ / "package.json");
  EXPECT_THROW(ScanAppTree(app_), Error);
}

TEST(WalkRulesTest, PackageFolderOfAPath) {
  // The last node_modules in the path decides, a scoped package takes two segments after it, and a
  // path without node_modules belongs to the application folder.
  const std::pair<const char*, const char*> cases[] = {
      {"/snapshot/larvix/src/bin.js", "/snapshot/larvix"},
      {"/snapshot/larvix/node_modules/less/lib/less/index.js", "/snapshot/larvix/node_modules/less"},
      {"/snapshot/larvix/node_modules/lesslint/node_modules/less/index.js",
       "/snapshot/larvix/node_modules/lesslint/node_modules/less"},
      {"/snapshot/larvix/node_modules/@scope/pkg/a/b.js", "/snapshot/larvix/node_modules/@scope/pkg"},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(PackageFolderOf(path), folder) << path;
  EXPECT_TRUE(IsScriptFile("/a/b.cjs"));
  // A file without an extension counts as a script, as command files in bin folders often have
  // none.
  EXPECT_TRUE(IsScriptFile("/a/bin/lessc"));
  EXPECT_FALSE(IsScriptFile("/a/package.json"));
  EXPECT_FALSE(IsScriptFile("/a/addon.node"));
  EXPECT_TRUE(IsScriptFile("/a/b.mjs"));  // code, though it gets no cache
  EXPECT_FALSE(IsScriptFile("/a/module.wasm"));
}

}  // namespace
}  // namespace larvix::image
