// The image maker's option table read from a command line: values given
// both ways, switches, lists in order, the arguments that end the reading,
// and the refusals, each naming the argument.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "options.h"

namespace larvix::image {
namespace {

// Returns "accepted" when nothing is thrown, which differs from all expected messages.
std::string Refusal(const std::vector<std::string>& args) {
  try {
    ParseCommandLine(args);
  } catch (const Error& error) {
    return error.what();
  }
  return "accepted";
}

// An option that needs a value takes the next argument even if it starts with a dash, as
// "--stack-size=2000" after --bake and "-odd" after --output show.
TEST(Options, TheCommandLine) {
  const Options o = ParseCommandLine({"--app", "/nonexistent/app", "--compress=brotli",
                                      "--bake", "--stack-size=2000", "--exclude", "a",
                                      "--include=a/b", "--include-dev", "--no-source",
                                      "--output", "-odd"});
  EXPECT_EQ(o.app, "/nonexistent/app");
  EXPECT_EQ(o.compression, format::Compression::kBrotli);
  EXPECT_EQ(o.baked_options, std::vector<std::string>{"--stack-size=2000"});
  // The excludes and includes share one list in the order given, because the last matching rule
  // wins.
  ASSERT_EQ(o.contents.rules.size(), 2u);
  EXPECT_FALSE(o.contents.rules[0].include);
  EXPECT_EQ(o.contents.rules[1].glob, "a/b");
  EXPECT_TRUE(o.contents.include_dev);
  EXPECT_TRUE(o.no_source);
  EXPECT_EQ(o.output, "-odd");
  // --help and -h end the reading; --scan takes the rest.
  EXPECT_EQ(ParseCommandLine({"-h", "--frobnicate"}).action, Options::Action::kHelp);
  // After --scan even "--app" is a script name, hence two entries.
  const Options scan = ParseCommandLine({"--scan", "a.js", "--app"});
  EXPECT_EQ(scan.action, Options::Action::kScan);
  EXPECT_EQ(scan.scan.size(), 2u);
  EXPECT_EQ(ParseCommandLine({"--inspect=x"}).report_file, "x");
}

// Most rows give --app so that the intended refusal is the one reached. An unknown argument is
// refused before the missing --app is noticed, as the first row shows.
TEST(Options, RefusalsNameTheArgument) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--frobnicate"}, "--frobnicate: unknown argument (see --help)"},
      {{"--app", "/x", "--compress", "zip"}, "--compress zip: expected none, gzip or brotli"},
      {{"--app", "/x", "--no-source=1"}, "--no-source=1: --no-source takes no value"},
      {{"--app", "/x", "--include"}, "--include: a value is needed"},
      {{"--scan"}, "--scan: name at least one script"},
      {{"--output", "x"}, "--app is required (see --help)"},
      {{"--app", "/x", "--bin", "a/b"}, "--bin a/b: a command name, without a path"},
      {{"--app", "/x", "--no-source", "--warm-up", "x"},
       "--no-source: cannot go with --warm-up, whose caches leave the functions a run did "
       "not call to be compiled from the text"},
  };
  for (const auto& c : cases) EXPECT_EQ(Refusal(c.args), c.message);
}

// The manifest's keys fill the same Options fields as the arguments do.
TEST(Options, ManifestSettingsUnderTheCommandLine) {
  Options o;
  // ordered_json keeps the keys as written. The plain json type sorts them, which would put
  // "exclude" before "include" and let the include of data win over the exclude of data/x.
  ApplyManifestSettings(nlohmann::ordered_json::parse(
                            R"({"include":["data"],"exclude":["data/x"],"compress":"gzip",
                                "includeDev":true,"bake":["--a","--b"]})"),
                        "p.json", o);
  ASSERT_EQ(o.contents.rules.size(), 2u);
  EXPECT_TRUE(o.contents.rules[0].include);  // the file's order, not sorted
  EXPECT_EQ(o.compression, format::Compression::kGzip);
  EXPECT_TRUE(o.contents.include_dev);
  EXPECT_EQ(o.baked_options, (std::vector<std::string>{"--a", "--b"}));
  // A key that is no manifest setting is refused, even "app", which is an option on the command
  // line.
  Options none;
  EXPECT_THROW(ApplyManifestSettings(nlohmann::ordered_json::parse(R"({"app":"x"})"), "p", none),
               Error);
  // "bake" has to be a list; a single string is not taken as a list of one.
  EXPECT_THROW(ApplyManifestSettings(nlohmann::ordered_json::parse(R"({"bake":"--a"})"), "p", none),
               Error);
}

}  // namespace
}  // namespace larvix::image
