// The preloaded-state table as the image maker writes it and the host entry
// reads it: which state a start picks, and why a state is refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "preloaded_state.h"
#include "preloaded_state_area.h"
#include "preloaded_states.h"

namespace {

using larvix::image::PreloadedState;
using larvix::image::PreloadedStateAreaBytes;

// PreloadedStateAreaBytes writes a table of states into a block of bytes, and the larvix functions
// read it back through a plain pointer, so these tests hold writer and reader to one layout. On
// the reading side FindStateIndex picks a state from the way the program was started,
// ConditionsHold compares environment variables, ReadStateRecord gives the state's place in the
// file, and StateRefusal says why its bytes cannot be used. The area is built in memory, and the
// bytes of a state are passed apart from it.
const std::string kBuildId = "\x64\x04\x67\xbe\xa2\x0d\xc9\x5f";

// Leaves the conditions empty, so such a state holds in any environment unless a test adds some.
PreloadedState StateFor(std::vector<std::string> names, std::string bytes) {
  PreloadedState state;
  state.names = std::move(names);
  state.bytes = std::move(bytes);
  return state;
}

// Copies nothing: the pointer is good only while the string lives unchanged.
const unsigned char* Area(const std::string& bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

TEST(PreloadedStateTable, AStartPicksItsStateAsTheLauncherPicksItsTool) {
  // Offsets pair with states by position: "first" is placed at byte 8192 and "second" at 16384.
  const std::string area = PreloadedStateAreaBytes(
      kBuildId, {StateFor({"lessc", "uglifyjs"}, "first"), StateFor({"svgo"}, "second")},
      {8192, 16384});
  // The base name of the invocation is tried before the first argument: /opt/tools/uglifyjs with
  // svgo gives 0, as uglifyjs already matches. With /bin/ the base name is empty, so the argument
  // lessc decides. Names must match whole, so less and lessc2 find nothing.
  struct Case {
    const char* invoked_as;
    const char* first_argument;
    // Position in the list given to the writer, or -1 for no state.
    int state;
  } cases[] = {
      {"/usr/bin/larvix", "lessc", 0},        // the first argument names the tool
      {"larvix", "svgo", 1},
      {"/opt/tools/uglifyjs", "svgo", 0},     // the invocation name comes first
      {"lessc", nullptr, 0},
      {"larvix", "uglifycss", -1},            // a tool without a state
      {"larvix", nullptr, -1},
      {"larvix", "", -1},
      {"/bin/", "lessc", 0},                  // an empty base name is no name
      {nullptr, "less", -1},                  // a prefix is not the name
      {"lessc2", "lessc.", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(larvix::FindStateIndex(Area(area), c.invoked_as, c.first_argument), c.state)
        << (c.invoked_as ? c.invoked_as : "(none)") << " " << (c.first_argument ? c.first_argument : "(none)");
  }
}

TEST(PreloadedStateTable, TheEmptyNameServesEveryStartWithoutAStateOfItsOwn) {
  const std::string area = PreloadedStateAreaBytes(
      kBuildId, {StateFor({"lessc"}, "first"), StateFor({""}, "second")}, {8192, 16384});
  // A state's own name wins over the empty one, which would also accept this start.
  EXPECT_EQ(larvix::FindStateIndex(Area(area), "larvix", "lessc"), 0);
  EXPECT_EQ(larvix::FindStateIndex(Area(area), "larvix", "anything"), 1);
  EXPECT_EQ(larvix::FindStateIndex(Area(area), "app", nullptr), 1);
}

TEST(PreloadedStateTable, AnUnstampedAreaHasNoState) {
  // An area of full size holding only zeros, as before any table is written into it.
  const std::string unstamped(larvix::kPreloadedStateAreaSize, '\0');
  EXPECT_EQ(larvix::FindStateIndex(Area(unstamped), "lessc", "lessc"), -1);
}

TEST(PreloadedStateTable, AStateIsRefusedForWhatIsWrongWithIt) {
  // 100000 bytes from offset 8192 end at byte 108192, the figure in the cut-short message.
  const std::string state(100000, 'x');
  const std::string area = PreloadedStateAreaBytes(kBuildId, {StateFor({"lessc"}, state)}, {8192});
  const larvix::StateRecord record = larvix::ReadStateRecord(Area(area), 0);
  EXPECT_EQ(record.offset, 8192u);
  EXPECT_EQ(record.size, state.size());
  std::string damaged = state;
  // Flips one bit in the middle and keeps the length, so only the checksum can tell.
  damaged[50000] ^= 1;
  const auto* bytes = Area(state);
  struct Case {
    const char* what;
    // Length of the whole file, not of the state: 8192 + 5000 = 13192 ends inside the state, while
    // extra bytes after it do no harm.
    std::uint64_t file_size;
    // Null stands for bytes that could not be mapped.
    const unsigned char* bytes;
    std::string build_id;
    // Empty means no message. That is expected for an intact state and also for a file of 8000
    // bytes, which ends before the state's offset.
    std::string refusal;
  } cases[] = {
      {"intact", 8192 + state.size(), bytes, kBuildId, ""},
      {"a file longer than the state", 8192 + state.size() + 60000, bytes, kBuildId, ""},
      {"a changed byte", 8192 + state.size(), Area(damaged), kBuildId, "is damaged (its checksum differs)"},
      {"another runtime", 8192 + state.size(), bytes, "\x01\x02\x03\x04\x05\x06\x07\x08",
       "was made by another runtime build"},
      {"a shorter build id", 8192 + state.size(), bytes, kBuildId.substr(1), "was made by another runtime build"},
      {"cut inside the state", 8192 + 5000, bytes, kBuildId,
       "is cut short (the file ends at byte 13192, the state at byte 108192)"},
      {"cut before the state", 8000, nullptr, kBuildId, ""},
      {"not mapped", 8192 + state.size(), nullptr, kBuildId, "cannot be read"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(larvix::StateRefusal(Area(area), record, c.file_size, c.bytes, c.build_id), c.refusal) << c.what;
  }
}

// The environment of a start, as getenv reads it, for ConditionsHold.
const char* FakeEnvironment(const char* name) {
  // Made a string so that the comparisons look at the characters and not at the pointers.
  const std::string wanted = name;
  if (wanted == "SET_EMPTY") return "";
  if (wanted == "SET") return "value";
  // Differs from "value" in the last letter only, so comparing lengths or a prefix is not enough.
  if (wanted == "OTHER") return "valuf";
  return nullptr;
}

TEST(PreloadedStateTable, AStateIsTakenOnlyWhereTheVariablesItsModulesReadAreAsTheySawThem) {
  struct Case {
    const char* name;
    // What the variable held when the state was made; nullopt means it was unset, which is not the
    // same as an empty value.
    std::optional<std::string> seen;
    bool holds;
  } cases[] = {
      {"UNSET", std::nullopt, true},
      {"SET", std::string("value"), true},
      {"SET", std::nullopt, false},
      {"SET_EMPTY", std::nullopt, false},       // set, if empty, is not unset
      {"SET_EMPTY", std::string(""), true},
      {"UNSET", std::string(""), false},
      {"OTHER", std::string("value"), false},   // same length, another value
      {"SET", std::string("valu"), false},
  };
  for (const Case& c : cases) {
    PreloadedState first = StateFor({"one"}, "first");
    PreloadedState second = StateFor({"two"}, "second");
    // Only the second state gets a condition, so the first one shows that conditions stay with
    // their own state.
    second.conditions[c.name] = c.seen;
    const std::string area = PreloadedStateAreaBytes(kBuildId, {first, second}, {8192, 16384});
    // A state without conditions holds whatever the environment contains.
    EXPECT_TRUE(larvix::ConditionsHold(Area(area), 0, FakeEnvironment)) << c.name;
    EXPECT_EQ(larvix::ConditionsHold(Area(area), 1, FakeEnvironment), c.holds)
        << c.name << " " << (c.seen ? *c.seen : "(unset)");
  }
}

TEST(PreloadedStateTable, NamesAndStatesThatDoNotFitAreRefused) {
  // A name of 63 characters is refused with an error, not cut to fit.
  EXPECT_THROW(PreloadedStateAreaBytes(kBuildId, {StateFor({std::string(63, 'n')}, "x")}, {4096}),
               larvix::image::Error);
  std::vector<std::string> many;
  // Gives 33 different short names, so it is their number that is refused and not a length.
  for (int i = 0; i < 33; ++i) many.push_back("tool" + std::to_string(i));
  EXPECT_THROW(PreloadedStateAreaBytes(kBuildId, {StateFor(many, "x")}, {4096}), larvix::image::Error);
  // An empty build id is refused when the table is written.
  EXPECT_THROW(PreloadedStateAreaBytes("", {StateFor({"a"}, "x")}, {4096}), larvix::image::Error);
}

TEST(PreloadedStateTable, TheChecksumSeesEveryByteAndTheLength) {
  std::string bytes(1000, '\0');
  // The cast keeps the low byte, and since 7 is odd the values repeat only after 256 positions, so
  // neighbouring bytes differ.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const auto sum = [](const std::string& b) { return larvix::StateChecksum(Area(b), b.size()); };
  const std::uint64_t whole = sum(bytes);
  // 31 and 32 lie on either side of a multiple of 32. As 1000 is 31 * 32 + 8, position 990 is in
  // the last full group of 32 and 999 in the 8 bytes left over.
  for (std::size_t at : {0u, 31u, 32u, 500u, 990u, 999u}) {
    // A fresh copy each time, so a single bit differs from the original.
    std::string changed = bytes;
    changed[at] ^= 0x10;
    EXPECT_NE(sum(changed), whole) << at;
  }
  EXPECT_NE(sum(bytes.substr(0, 999)), whole);
  // A zero byte adds nothing to a plain sum, so the length has to enter the checksum as well.
  EXPECT_NE(sum(bytes + std::string(1, '\0')), whole);
}

}  // namespace
