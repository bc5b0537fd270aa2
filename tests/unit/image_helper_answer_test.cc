// The runtime helper's answers are read by name: a field renamed, dropped,
// added or of another type is refused with one line naming the runtime and
// the request, and a field is never read from another's place.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "error.h"
#include "helper_answer.h"

namespace larvix::image {
namespace {

using nlohmann::json;

// Turns a refusal into its text for comparison. The result for no refusal equals none of the
// expected messages, so an accepted answer fails with a readable difference. Exceptions other than
// Error pass through and fail the test.
std::string RefusalOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const Error& e) {
    return e.what();
  }
  return "(accepted)";
}

// The fields in the text stand in another order than the names asked for, because only the set of
// names has to agree. Length takes the value itself and not a field name, since lengths arrive as
// items of a list.
TEST(HelperAnswerTest, ReadsAnAnswerWithExactlyItsFields) {
  const HelperAnswer reader("rt", "caches");
  const json answer = reader.Parse(R"({"broken":[],"lengths":[3,null]})", {"lengths", "broken"});
  EXPECT_EQ(reader.List(answer, "lengths").size(), 2u);
  const json file = reader.Fields(json::parse(R"({"pathCached":true,"file":"/a.js"})"),
                                  {"file", "pathCached"}, "a result");
  EXPECT_EQ(reader.Text(file, "file"), "/a.js");
  EXPECT_TRUE(reader.Flag(file, "pathCached"));
  EXPECT_EQ(reader.Length(json(7), "a length"), 7u);
}

// The reader is passed in as an argument, so the cases need not capture one and all run against
// the same instance.
struct RefusedCase {
  const char* name;
  std::function<void(const HelperAnswer&)> read;
  const char* message;
};

// Each message starts with the runtime and, for a malformed answer, names the request and what was
// wrong. A "failure" field takes precedence over the check for expected fields: that row has no
// "lengths", yet the helper's own message is what gets reported.
TEST(HelperAnswerTest, RefusesAnswersWhoseFieldsDoNotMatch) {
  const RefusedCase cases[] = {
      {"not JSON", [](const HelperAnswer& r) { r.Parse("{\"lengths\":", {"lengths"}); },
       "rt: the runtime helper's caches answer: the answer is no JSON"},
      {"the helper's failure",
       [](const HelperAnswer& r) { r.Parse(R"({"failure":"item 0 of the caches request has no field \"wrap\""})", {"lengths"}); },
       "rt: the runtime helper failed: item 0 of the caches request has no field \"wrap\""},
      {"a missing field", [](const HelperAnswer& r) { r.Parse(R"({"lengths":[]})", {"lengths", "broken"}); },
       "rt: the runtime helper's caches answer: the answer has no field \"broken\""},
      {"an unknown field",
       [](const HelperAnswer& r) { r.Parse(R"({"lengths":[],"broken":[],"extra":1})", {"lengths", "broken"}); },
       "rt: the runtime helper's caches answer: the answer has an unknown field \"extra\""},
      {"a positional tuple",
       [](const HelperAnswer& r) { r.Fields(json::parse(R"(["/a.js",true])"), {"file", "pathCached"}, "a result"); },
       "rt: the runtime helper's caches answer: a result is not an object"},
      {"a string where a flag belongs",
       [](const HelperAnswer& r) {
         // The values of the two fields are swapped. Looking for any boolean would find the one
         // under "file"; reading by name finds a string under "pathCached" and refuses it.
         r.Flag(json::parse(R"({"file":true,"pathCached":"/a.js"})"), "pathCached");
       },
       "rt: the runtime helper's caches answer: a field \"pathCached\" is not true or false"},
      {"a number where a name belongs",
       [](const HelperAnswer& r) { r.Text(json::parse(R"({"madeBy":12,"length":"a.js"})"), "madeBy"); },
       "rt: the runtime helper's caches answer: a field \"madeBy\" is not a string"},
      {"a negative length", [](const HelperAnswer& r) { r.Length(json(-1), "a cache's length"); },
       "rt: the runtime helper's caches answer: a cache's length is not a length"},
      {"a list that is none", [](const HelperAnswer& r) { r.List(json::parse(R"({"lengths":{}})"), "lengths"); },
       "rt: the runtime helper's caches answer: its field \"lengths\" is not a list"},
  };
  const HelperAnswer reader("rt", "caches");
  for (const RefusedCase& c : cases) {
    // A mismatch prints both messages and the case's name, and the loop goes on to the next case.
    EXPECT_EQ(RefusalOf([&] { c.read(reader); }), c.message) << c.name;
  }
}

}  // namespace
}  // namespace larvix::image
