// What a build makes of the command line and the application folder: which
// script a start runs, where the output goes, which runtime and start-up
// script are used, and for a package of several commands, the table of a
// multi-call executable.
#ifndef LARVIX_IMAGE_APP_PLAN_H_
#define LARVIX_IMAGE_APP_PLAN_H_

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "options.h"
#include "parts.h"

namespace larvix::image {

// What a start runs.  A script is a path relative to the package folder.
struct StartChoice {
  enum class Kind { kScript, kMultiCall } kind = Kind::kScript;
  std::string command;  // the output's default name
  std::string script;   // kScript only
};

// The script of a dependency's command (node_modules/.bin/NAME, links
// followed) relative to the package folder, or nullopt.
using DependencyCommand = std::function<std::optional<std::string>(const std::string& name)>;

// The start for `--bin` (`bin`, empty when not given) among the package's
// own commands, then its dependencies' ones.  Without --bin, one command is
// the start and several make a multi-call executable called `program`; a
// package without commands runs src/bin.js when `has_src_bin`.  Throws an
// Error that says what to give instead.
StartChoice ChooseStart(const std::map<std::string, std::string>& commands,
                        const std::string& bin, const std::string& program,
                        const DependencyCommand& dependency_command, bool has_src_bin,
                        const std::string& manifest_name);

struct AppPlan {
  std::filesystem::path app;  // as given
  std::filesystem::path runtime;          // --runtime, or the located static one
  std::filesystem::path dynamic_runtime;  // taken instead for an app with addons
  bool runtime_given = false;
  std::filesystem::path prelude;
  std::filesystem::path output;
  std::string entrypoint;  // a snapshot path
  // Further scripts the dependency walk starts from (a multi-call
  // executable's commands).
  std::vector<std::string> walk_roots;
  nlohmann::json manifest;  // the app's package.json
  // A multi-call executable: the folder with the launcher's scripts, the
  // program name (the output's file name) and its commands (script paths
  // relative to the package).
  std::filesystem::path launcher;
  std::string program;
  std::map<std::string, std::string> commands;
  std::string version;  // the package's, for the summary
  // The command the start runs, as the package names it (its bin name, or
  // the program's); for a multi-call executable, the program.
  std::string command;
};

// The snapshot folder that holds a multi-call executable's launcher.
inline constexpr const char* kLauncherFolder = ".larvix-launcher";

// Reads the manifest, refuses a folder whose tree is not installed as its
// lockfile says, and fills in what the command line left out from `parts`
// (nullopt: none were found beside the image maker, `exe`).
AppPlan PlanBuild(const Options& options, const std::optional<Parts>& parts,
                  const std::filesystem::path& exe);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_APP_PLAN_H_
