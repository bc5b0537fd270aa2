// What the image maker reads from an application folder: the commands of a
// manifest, the lockfile comparison, the
// choice of what a start runs, and where the installed parts lie.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "app_folder.h"
#include "app_plan.h"
#include "contents.h"
#include "error.h"
#include "parts.h"
#include "tree.h"

namespace larvix::image {
namespace {
namespace fs = std::filesystem;
using Commands = std::map<std::string, std::string>;

// A malformed literal throws nlohmann's parse_error, which GoogleTest reports as a failure of the
// test that holds it.
nlohmann::json Json(const std::string& text) { return nlohmann::json::parse(text); }

// Each row pairs a manifest with the whole command map expected from it. Targets come back
// relative to the package and with forward slashes: "bin//b.js" becomes "bin/b.js", and
// "bin\win.js" becomes "bin/win.js". An inner ".." is resolved, so "./a/../b.js" gives "b.js",
// while leading ones are dropped, so "../../etc/x.js" gives "etc/x.js". An entry with an empty
// name, an empty target or a target that is no string is left out, and a bin of an unusable type
// gives an empty map instead of an error.
TEST(CommandsOf, EveryFormOfBinAsNpmLinksIt) {
  const struct {
    const char* manifest;
    Commands commands;
  } cases[] = {
      {R"({"name":"tool","bin":"./cli.js"})", {{"tool", "cli.js"}}},
      {R"({"name":"@me/tool","bin":"bin/tool.js"})", {{"tool", "bin/tool.js"}}},
      {R"({"bin":"cli.js"})", {}},  // a string bin needs a name
      {R"({"name":"two","bin":{"a":"./bin/a.js","b":"bin//b.js"}})",
       {{"a", "bin/a.js"}, {"b", "bin/b.js"}}},
      // Nothing leads outside the package: ".." stops at its folder, a name
      // keeps its last segment.
      {R"({"name":"x","bin":{"../evil":"../../etc/x.js","dir/sub":"./a/../b.js"}})",
       {{"evil", "etc/x.js"}, {"sub", "b.js"}}},
      {R"({"name":"x","bin":{"win":"bin\\win.js","c:d":"d.js"}})",
       {{"win", "bin/win.js"}, {"d", "d.js"}}},
      {R"({"name":"x","bin":["bin/one.js","two.js"]})", {{"one.js", "bin/one.js"}, {"two.js", "two.js"}}},
      {R"({"name":"x","bin":{"empty":"","num":1,"":"a.js"}})", {}},
      {R"({"name":"x","bin":7})", {}},
      {R"({"name":"x"})", {}},
  };
  // The rows have no names, so the manifest itself is printed to tell which one failed.
  for (const auto& c : cases) {
    EXPECT_EQ(CommandsOf(Json(c.manifest)), c.commands) << c.manifest;
  }
}

// A scope goes only together with the slash that ends it: "@odd" has no slash and comes back
// whole.
TEST(UnscopedName, DropsTheScope) {
  EXPECT_EQ(UnscopedName("@scope/tool"), "tool");
  EXPECT_EQ(UnscopedName("tool"), "tool");
  EXPECT_EQ(UnscopedName("@odd"), "@odd");
  EXPECT_EQ(UnscopedName(""), "");
}

// The comparison has two inputs: a lookup that gives the installed version for a lockfile key, and
// the list of folders found at the top level. The lookup brings out missing packages and other
// versions, the list brings out packages the lockfile does not know.
TEST(LockfileDifferences, TheInstalledTreeAgainstItsLockfile) {
  // Keys are folders relative to the app, and "" is the app itself, which is never reported. With
  // nothing installed only four entries are named as missing: the optional and the dev package may
  // be absent, and packages/linked lies outside node_modules, being the target of the link.
  const nlohmann::json lock = Json(R"({"lockfileVersion":3,"packages":{
    "":{"name":"app","dependencies":{"a":"^1.0.0"}},
    "node_modules/a":{"version":"1.2.0"},
    "node_modules/a/node_modules/b":{"version":"2.0.0"},
    "node_modules/@s/c":{"version":"3.0.0"},
    "node_modules/opt":{"version":"1.0.0","optional":true},
    "node_modules/devonly":{"version":"1.0.0","dev":true},
    "node_modules/linked":{"resolved":"packages/linked","link":true},
    "packages/linked":{"version":"0.1.0"}}})");
  using Tree = std::map<std::string, std::string>;
  // The linked package is installed with an empty version. Its lockfile entry has no version
  // either, so that counts as equal, whereas an empty version for node_modules/a is a difference,
  // because the lockfile has 1.2.0 there.
  const Tree exact = {{"node_modules/a", "1.2.0"},
                      {"node_modules/a/node_modules/b", "2.0.0"},
                      {"node_modules/@s/c", "3.0.0"},
                      {"node_modules/linked", ""}};
  // Only first-level folders stand here, so the nested b is missing from the list without being a
  // difference. The "extra top-level" row adds its package to this list alone and leaves the tree
  // as it is, which shows that extras are found from the list.
  const std::vector<std::string> exact_top = {"node_modules/@s/c", "node_modules/a",
                                              "node_modules/linked"};
  // The rows that change the tree do so on a copy made inside a lambda called on the spot, so no
  // row sees the change of another.
  const struct {
    const char* name;
    Tree tree;
    std::vector<std::string> top;
    std::vector<std::string> differences;
  } cases[] = {
      {"exact", exact, exact_top, {}},
      {"missing nested",
       [&] { Tree t = exact; t.erase("node_modules/a/node_modules/b"); return t; }(),
       exact_top,
       {"node_modules/a/node_modules/b is missing"}},
      {"other version",
       [&] { Tree t = exact; t["node_modules/@s/c"] = "3.1.0"; return t; }(),
       exact_top,
       {"node_modules/@s/c is 3.1.0, the lockfile has 3.0.0"}},
      {"no version",
       [&] { Tree t = exact; t["node_modules/a"] = ""; return t; }(),
       exact_top,
       {"node_modules/a is of no version, the lockfile has 1.2.0"}},
      {"extra top-level", exact,
       {"node_modules/@s/c", "node_modules/a", "node_modules/extra", "node_modules/linked"},
       {"node_modules/extra is not in the lockfile"}},
      {"optional and dev installed too",
       [&] { Tree t = exact; t["node_modules/opt"] = "1.0.0"; t["node_modules/devonly"] = "1.0.0"; return t; }(),
       exact_top,
       {}},
      {"nothing installed", {}, {},
       {"node_modules/a is missing", "node_modules/a/node_modules/b is missing",
        "node_modules/@s/c is missing", "node_modules/linked is missing"}},
  };
  for (const auto& c : cases) {
    // Keeps two cases apart: nullopt means the folder is not there and yields "is missing", an
    // empty string means it is there without a version and yields "is of no version".
    const auto installed = [&](const std::string& key) -> std::optional<std::string> {
      const auto it = c.tree.find(key);
      if (it == c.tree.end()) return std::nullopt;
      return it->second;
    };
    std::vector<std::string> got = LockfileDifferences(lock, installed, c.top);
    std::vector<std::string> want = c.differences;
    // Both sides are sorted because the order of the differences is not part of what is checked. A
    // difference reported twice would still fail, since the vectors are compared whole.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.name;
  }
  // Format 1 has no packages map: nothing to compare.
  EXPECT_TRUE(LockfileDifferences(Json(R"({"lockfileVersion":1,"dependencies":{"a":{"version":"1.0.0"}}})"),
                                  [](const std::string&) { return std::nullopt; }, {})
                  .empty());
}

// The first table holds the choices that succeed, the second the refusals. An explicit bin is
// looked up in the package's own commands and then among the dependencies; without one, the number
// of commands decides, and src/bin.js is the last resort.
TEST(ChooseStart, OneCommandSeveralOrADependencys) {
  const Commands one = {{"hello", "bin/hello.js"}};
  const Commands two = {{"a", "bin/a.js"}, {"b", "bin/b.js"}};
  // Stands in for the lookup in node_modules and knows one command, "dep", so any other name that
  // the package lacks too must end in a refusal.
  const DependencyCommand deps = [](const std::string& name) -> std::optional<std::string> {
    if (name == "dep") return std::string("node_modules/dep/cli.js");
    return std::nullopt;
  };
  using Kind = StartChoice::Kind;
  // With a single command the start takes that command's name, "hello", and not the package's. The
  // package name "pkg" is used where no single command gives one: for the multi-call start, which
  // has no script, and for src/bin.js.
  const struct {
    const char* name;
    Commands commands;
    std::string bin;
    bool src_bin;
    Kind kind;
    std::string command, script;
  } cases[] = {
      {"one command", one, "", false, Kind::kScript, "hello", "bin/hello.js"},
      {"several: multi-call", two, "", false, Kind::kMultiCall, "pkg", ""},
      {"several, --bin", two, "b", false, Kind::kScript, "b", "bin/b.js"},
      {"a dependency's command", one, "dep", false, Kind::kScript, "dep", "node_modules/dep/cli.js"},
      {"no bin: src/bin.js", {}, "", true, Kind::kScript, "pkg", "src/bin.js"},
  };
  for (const auto& c : cases) {
    const StartChoice choice = ChooseStart(c.commands, c.bin, "pkg", deps, c.src_bin, "DIR/package.json");
    EXPECT_EQ(choice.kind, c.kind) << c.name;
    EXPECT_EQ(choice.command, c.command) << c.name;
    EXPECT_EQ(choice.script, c.script) << c.name;
  }
  // An empty map with a bin asked for and an empty map without one are different refusals: the
  // first says that the name was not found, the second tells the user which options would help.
  const struct {
    Commands commands;
    std::string bin;
    const char* message;
  } refusals[] = {
      {two, "c", "--bin c: no such command in DIR/package.json (it has a, b) nor in node_modules/.bin"},
      {{}, "c", "--bin c: no such command in DIR/package.json (it has none) nor in node_modules/.bin"},
      {{}, "", "DIR/package.json: the package has no bin command; name the script a start runs "
               "with --entrypoint, or a dependency's command with --bin"},
  };
  // src_bin is false for all of these, otherwise the row with neither commands nor a bin would
  // start src/bin.js instead of being refused.
  for (const auto& r : refusals) {
    try {
      ChooseStart(r.commands, r.bin, "pkg", deps, false, "DIR/package.json");
      ADD_FAILURE() << "no refusal for " << r.message;
    } catch (const Error& error) {
      // The full text is compared, with the known commands in the map's sorted order, "a, b", or
      // "none" when there are none.
      EXPECT_EQ(std::string(error.what()), r.message);
    }
  }
}

class FolderTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a pointer
  // to a literal. If it fails, the assertion returns before root_ is set and GoogleTest skips the
  // test body.
  void SetUp() override {
    char pattern[] = "/tmp/larvix-app-folder-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  // Creates the parent folders first, since an ofstream does not. An existing file is replaced,
  // and binary mode keeps the line feeds as given.
  void Write(const std::string& name, const std::string& text = "") {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name, std::ios::binary) << text;
  }
  fs::path root_;
};

// LocateParts is given the path of the maker's own executable and derives the other parts from the
// files around it.
TEST_F(FolderTest, InstalledBuildTreeOrNone) {
  // Installed: PREFIX/bin beside PREFIX/lib/larvix.
  Write("prefix/lib/larvix/prelude/sections.txt");
  // Neither the executable nor the runtimes exist here. The prelude's section list is the one file
  // written, so the answer rests on the layout and the returned paths are not proof that the files
  // are there.
  const std::optional<Parts> installed = LocateParts(root_ / "prefix/bin/larvix-image");
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->runtime, root_ / "prefix/lib/larvix/larvix-runtime");
  EXPECT_EQ(installed->dynamic_runtime, root_ / "prefix/lib/larvix/larvix-runtime-dyn");
  EXPECT_EQ(installed->prelude, root_ / "prefix/lib/larvix/prelude");
  EXPECT_EQ(installed->launcher, root_ / "prefix/lib/larvix/launcher");

  // A build: CMAKE_BUILD/image/larvix-image, the cache naming the source
  // tree and the build folder.
  Write("src/prelude/sections.txt");
  // The two entries name different roots on purpose: the runtimes are expected under
  // LARVIX_BUILD_DIR, the prelude and the launcher under larvix_SOURCE_DIR. The comment line at
  // the top must be passed over.
  Write("out/cmake/CMakeCache.txt",
        "# comment\nLARVIX_BUILD_DIR:PATH=" + (root_ / "out").string() +
            "\nlarvix_SOURCE_DIR:STATIC=" + (root_ / "src").string() + "\n");
  const std::optional<Parts> built = LocateParts(root_ / "out/cmake/image/larvix-image");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->runtime, root_ / "out/larvix-runtime");
  EXPECT_EQ(built->dynamic_runtime, root_ / "out/larvix-runtime-dyn");
  EXPECT_EQ(built->prelude, root_ / "src/prelude");
  // In a source tree the launcher is the folder app/src, while an installation has it under the
  // name launcher.
  EXPECT_EQ(built->launcher, root_ / "src/app/src");

  // Anywhere else, or a cache of another project: nothing.
  EXPECT_FALSE(LocateParts(root_ / "elsewhere/bin/larvix-image"));
  // The cache is in the right place but has neither of the two entries, so its presence alone must
  // not be taken for a build of this project.
  Write("other/cmake/CMakeCache.txt", "CMAKE_HOME_DIRECTORY:INTERNAL=/x\n");
  EXPECT_FALSE(LocateParts(root_ / "other/cmake/image/larvix-image"));
}

// Runs the steps in the order they depend on each other: the choice is made from the manifest, the
// scan asks it what to store, and the extra folder is added to the finished tree.
TEST_F(FolderTest, ChosenContentsAndAnAddedFolderInTheTree) {
  // The same text is written to disk and parsed for the choice, so the two cannot disagree.
  // "files" lists only lib; bin/x.js is stored because bin names it.
  const std::string manifest = R"({"name":"x","bin":{"x":"bin/x.js"},"files":["lib"]})";
  Write("app/package.json", manifest);
  Write("app/bin/x.js", "require('../lib/y');\n");
  Write("app/lib/y.js", "");
  Write("app/README.md", "");
  Write("app/notes.txt", "");
  Write("launcher/index.js", "");
  ContentChoice contents(root_ / "app", Json(manifest), {});
  Tree tree = ScanAppTree(root_ / "app", &contents);
  // Added after the scan, ".launcher" stands last in the listing, although sorting would put it
  // before "bin".
  AddFolderToAppRoot(tree, root_ / "launcher", ".launcher");
  // The fixed names first, then the package's own sorted, then the added
  // folder; what npm would not publish is not stored.
  EXPECT_EQ(tree.Find("/snapshot/larvix")->listing,
            (std::vector<std::string>{"package.json", "README.md", "bin", "lib", ".launcher"}));
  EXPECT_NE(tree.Find("/snapshot/larvix/lib/y.js"), nullptr);
  EXPECT_EQ(tree.Find("/snapshot/larvix/notes.txt"), nullptr);
  // A path the runtime resolves inside the added folder maps back into it.
  EXPECT_EQ(tree.SnapshotPathOf(fs::canonical(root_ / "launcher") / "index.js"),
            std::optional<std::string>("/snapshot/larvix/.launcher/index.js"));
  EXPECT_EQ(tree.SnapshotPathOf(fs::canonical(root_ / "app") / "lib/y.js"),
            std::optional<std::string>("/snapshot/larvix/lib/y.js"));
  // "launcher-other" begins with the same letters as the added folder, so comparing paths as plain
  // text prefixes would wrongly map it.
  EXPECT_FALSE(tree.SnapshotPathOf(root_ / "launcher-other/index.js"));
  // The app root already has an entry "bin", and a name that is taken is refused instead of merged
  // or replaced.
  EXPECT_THROW(AddFolderToAppRoot(tree, root_ / "launcher", "bin"), Error);
}

}  // namespace
}  // namespace larvix::image
