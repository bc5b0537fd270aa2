// The image maker's settings: the command line, and the "larvix" field of
// the app's package.json, both read through one option table.
#ifndef LARVIX_IMAGE_OPTIONS_H_
#define LARVIX_IMAGE_OPTIONS_H_

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contents.h"
#include "format.h"

namespace larvix::image {

struct Options {
  enum class Action { kBuild, kInspect, kVerify, kScan, kHelp } action = Action::kBuild;
  std::filesystem::path runtime;
  std::filesystem::path app;
  std::filesystem::path prelude;
  std::filesystem::path output;
  std::filesystem::path report_file;  // for --inspect and --verify
  std::vector<std::filesystem::path> scan;  // scripts for --scan
  format::Compression compression = format::Compression::kNone;
  std::filesystem::path launcher;  // the launcher scripts of a multi-call image
  std::vector<std::string> baked_options;
  std::vector<std::string> warm_ups;  // each the arguments of one run, space-separated
  std::vector<std::string> function_runs;  // the same, for --function-caches
  std::string entrypoint;  // empty: the package's command (see app_plan.h)
  std::string bin;         // --bin: the command to package
  ContentSettings contents;  // --include, --exclude, --include-dev
  bool no_source = false;    // scripts stored as code caches only
  bool preload = true;       // --no-preload turns the preloaded start off
  std::vector<std::string> preload_commands;  // --preload: the commands that get it
  bool verbose = false;
};

// Throws an Error naming the argument at fault.  Paths left empty are found
// later (app_plan.h).  For a build, the settings of the "larvix" field of
// the app's package.json come first and the command line's override them
// (a list's values given on the command line come after the field's).
Options ParseCommandLine(const std::vector<std::string>& args);

// The same settings from a "larvix" field's value, over `options`; an
// Error naming `where` and the key at fault for an unknown key or a value
// of the wrong type.
void ApplyManifestSettings(const nlohmann::ordered_json& settings, const std::string& where,
                           Options& options);

std::string HelpText();

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_OPTIONS_H_
