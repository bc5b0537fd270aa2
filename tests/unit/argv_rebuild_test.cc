// The host entry's argument vector, for the cases the runtime depends on.
#include "argv_rebuild.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "baked_options.h"

namespace {

using Strings = std::vector<std::string>;

// Each row feeds one run of the parameterized test below: argv and baked become the raw pointers
// the host entry takes, rur_execpath is passed as it stands, and expected is compared entry by
// entry with the result. An empty rur_execpath is a different case from nullptr, and both have
// rows.
struct Case {
  const char* name;
  Strings argv;                 // incoming, argv[0] first
  std::string baked;            // the list's bytes (NULs included)
  const char* rur_execpath;     // nullptr: not set
  Strings expected;
};

// A baked area as stamped: the list, then NULs up to the area's end.
std::array<char, larvix::kBakedOptionAreaSize> MakeArea(const std::string& list) {
  // The braces zero the whole area, so the bytes behind the list are the NUL filling already. The
  // copy checks no bound, so a list must fit kBakedOptionAreaSize.
  std::array<char, larvix::kBakedOptionAreaSize> area{};
  std::memcpy(area.data(), list.data(), list.size());
  return area;
}

const std::string kNoOptions(1, '\0');
// The explicit length keeps the embedded NULs, at which a plain literal would be cut: 23 + 1 bytes
// for the first option, 17 + 1 for the second and one ending NUL make 43. A changed option needs a
// new length.
const std::string kTwoOptions("--max-old-space-size=64\0--stack-size=2000\0\0", 43);
const std::string kNotUtf8 = "\xff\xfe\xc3(";

// The expected order is invocation name, baked options, RUR_DUMMY_ENTRYPOINT, then the caller's
// other arguments. The exact value RUR_INVOKE_NODEJS leaves RUR_DUMMY_ENTRYPOINT out but keeps the
// baked options.
const Case kCases[] = {
    {"no argument", {"larvix"}, kNoOptions, nullptr, {"larvix", "RUR_DUMMY_ENTRYPOINT"}},
    {"version is the launcher's", {"larvix", "--version"}, kNoOptions, nullptr,
     {"larvix", "RUR_DUMMY_ENTRYPOINT", "--version"}},
    {"plain runtime asked for", {"larvix", "-e", "1"}, kNoOptions, "RUR_INVOKE_NODEJS",
     {"larvix", "-e", "1"}},
    {"one character more", {"larvix", "-e", "1"}, kNoOptions, "RUR_INVOKE_NODEJSX",
     {"larvix", "RUR_DUMMY_ENTRYPOINT", "-e", "1"}},
    {"one character less", {"larvix", "-e", "1"}, kNoOptions, "RUR_INVOKE_NODEJ",
     {"larvix", "RUR_DUMMY_ENTRYPOINT", "-e", "1"}},
    {"empty value", {"larvix", "a"}, kNoOptions, "", {"larvix", "RUR_DUMMY_ENTRYPOINT", "a"}},
    {"own path (child start)", {"/x/larvix", "/snapshot/t.js"}, kNoOptions, "/x/larvix",
     {"/x/larvix", "RUR_DUMMY_ENTRYPOINT", "/snapshot/t.js"}},
    {"two baked options in order", {"larvix", "lessc", "a.less"}, kTwoOptions, nullptr,
     {"larvix", "--max-old-space-size=64", "--stack-size=2000", "RUR_DUMMY_ENTRYPOINT", "lessc",
      "a.less"}},
    {"baked options with plain runtime", {"larvix", "x.js"}, kTwoOptions, "RUR_INVOKE_NODEJS",
     {"larvix", "--max-old-space-size=64", "--stack-size=2000", "x.js"}},
    {"bytes that are not UTF-8", {"larvix", kNotUtf8}, kNoOptions, nullptr,
     {"larvix", "RUR_DUMMY_ENTRYPOINT", kNotUtf8}},
};

class ArgvRebuild : public testing::TestWithParam<Case> {};

TEST_P(ArgvRebuild, BuildsTheRuntimeVector) {
  const Case& c = GetParam();
  std::vector<char*> argv;
  for (const std::string& s : c.argv) argv.push_back(const_cast<char*>(s.c_str()));
  // The vector ends in a null pointer, as main's does, and the count passed below leaves it out.
  argv.push_back(nullptr);
  auto area = MakeArea(c.baked);

  larvix::ArgumentVector out = larvix::RebuildArgumentVector(
      static_cast<int>(c.argv.size()), argv.data(), area.data(), c.rur_execpath);

  ASSERT_EQ(out.count, static_cast<int>(c.expected.size()));
  for (int i = 0; i < out.count; ++i) EXPECT_EQ(out.entries[i], c.expected[i]) << "entry " << i;
  // One block, end to end: process.title may overwrite the whole span.
  for (int i = 1; i < out.count; ++i) {
    // Two char pointers are compared by address here, not by text: if entry 0 is "larvix" at p,
    // entry 1 must start at p + 7.
    EXPECT_EQ(out.entries[i], out.entries[i - 1] + std::strlen(out.entries[i - 1]) + 1)
        << "entry " << i << " does not follow entry " << i - 1;
  }
  // Nothing points back at the caller's strings or the read-only area.
  for (int i = 0; i < out.count; ++i) {
    EXPECT_FALSE(out.entries[i] >= area.data() && out.entries[i] < area.data() + area.size());
    // The closing nullptr is still in argv, so this also proves that no entry is null.
    for (char* original : argv) EXPECT_NE(out.entries[i], original);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ArgvRebuild, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           // Test names may hold only letters, digits and underscores, and must
                           // differ: "own path (child start)" becomes own_path__child_start_.
                           std::string name = info.param.name;
                           for (char& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(BakedOptions, StopAtTheEndingNulAndNeverReadBehindIt) {
  std::string list("--a\0--b\0\0--never-read\0", 22);
  auto area = MakeArea(list);
  std::array<char*, 70> vector{};
  // The result is the index behind the last option written, with entry 0 left for the invocation
  // name: 1 + 2 = 3.
  EXPECT_EQ(larvix::LoadBakedOptions(vector.data(), area.data()), 3);
  EXPECT_STREQ(vector[1], "--a");
  EXPECT_STREQ(vector[2], "--b");
  EXPECT_EQ(vector[3], nullptr);
}

TEST(BakedOptions, AtMostTheLimitFitTheSpareEntries) {
  std::string list;
  // The NUL is appended as a counted string, since a literal "-x\0" would lose it.
  for (int i = 0; i < larvix::kMaxBakedOptions + 5; ++i) list += "-x" + std::string(1, '\0');
  list += '\0';
  std::vector<char> area(list.begin(), list.end());
  std::array<char*, 1 + larvix::kSpareEntries> vector{};
  EXPECT_EQ(larvix::LoadBakedOptions(vector.data(), area.data()), 1 + larvix::kMaxBakedOptions);
}

TEST(ArgvRebuildEdge, NoInvocationNameGetsAFallbackName) {
  char* argv[] = {nullptr};
  auto area = MakeArea(kNoOptions);
  larvix::ArgumentVector out = larvix::RebuildArgumentVector(0, argv, area.data(), nullptr);
  ASSERT_EQ(out.count, 2);
  EXPECT_STREQ(out.entries[0], "larvix");
  EXPECT_STREQ(out.entries[1], "RUR_DUMMY_ENTRYPOINT");
}

}  // namespace
