#include "app_plan.h"

#include "app_folder.h"
#include "error.h"
#include "file_io.h"
#include "format.h"

namespace larvix::image {
namespace fs = std::filesystem;
namespace {

// The map keeps its keys sorted, so the list in the message is alphabetical.
std::string CommandList(const std::map<std::string, std::string>& commands) {
  std::string list;
  for (const auto& [name, script] : commands) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// A command's script, relative to the package folder, must be there.
void RequireScript(const fs::path& app_dir, const std::string& command,
                   const std::string& script) {
  if (!IsFile(app_dir / script)) {
    throw FileError((app_dir / script).string(),
                    "the script of the command " + command + " is missing");
  }
}

// DIR/node_modules/.bin/NAME, followed to its script; nullopt unless that
// script is a file inside the package folder.
std::optional<std::string> DependencyCommandIn(const fs::path& app_dir, const std::string& name) {
  std::error_code ec;
  const fs::path link = app_dir / "node_modules/.bin" / name;
  // symlink_status looks at the link itself, so a dangling link passes here and is turned away
  // when canonical fails to resolve it.
  if (!fs::exists(fs::symlink_status(link, ec))) return std::nullopt;
  // The script's path has its links resolved, so the root needs the same; otherwise an application
  // folder reached through a link would make its own scripts look as if they were outside.
  const fs::path root = fs::canonical(app_dir, ec);
  if (ec) return std::nullopt;
  const fs::path script = fs::canonical(link, ec);
  if (ec || !IsFile(script)) return std::nullopt;
  const fs::path relative = script.lexically_relative(root);
  // A leading ".." means the link leads out of the package folder, as with a linked workspace
  // package; that file would have no path relative to the package.
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative.string();
}

// A part the command line did not name, from the located ones.
fs::path PartOrThrow(const fs::path& given, const std::optional<Parts>& parts,
                     fs::path Parts::*member, const char* option, const fs::path& exe) {
  // An explicit option wins over the located part, so missing parts are an error only for an
  // option that was left out.
  if (!given.empty()) return given;
  if (parts) return (*parts).*member;
  throw Error(std::string(option) + " is required: no installed parts were found beside " +
              (exe.empty() ? std::string("the image maker") : exe.string()) +
              " (PREFIX/lib/larvix next to PREFIX/bin; see --help)");
}

// A field that is absent or not a string reads as empty, so callers need a single test for both.
std::string StringField(const nlohmann::json& manifest, const char* field) {
  const auto it = manifest.find(field);
  return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Tries the cases in a fixed order: --bin, a single command, several commands, then src/bin.js. An
// unknown --bin throws instead of falling through to the later cases.
StartChoice ChooseStart(const std::map<std::string, std::string>& commands,
                        const std::string& bin, const std::string& program,
                        const DependencyCommand& dependency_command, bool has_src_bin,
                        const std::string& manifest_name) {
  StartChoice choice;
  if (!bin.empty()) {
    choice.command = bin;
    const auto own = commands.find(bin);
    // The package's own command hides a dependency's command of the same name, and
    // node_modules/.bin is consulted only when this lookup fails.
    if (own != commands.end()) {
      choice.script = own->second;
      return choice;
    }
    if (const std::optional<std::string> script = dependency_command(bin)) {
      choice.script = *script;
      return choice;
    }
    throw Error("--bin " + bin + ": no such command in " + manifest_name +
                (commands.empty() ? std::string(" (it has none)")
                                  : " (it has " + CommandList(commands) + ")") +
                " nor in node_modules/.bin");
  }
  if (commands.size() == 1) {
    choice.command = commands.begin()->first;
    choice.script = commands.begin()->second;
    return choice;
  }
  if (commands.size() > 1) {
    choice.kind = StartChoice::Kind::kMultiCall;
    // `script` stays empty here; the caller has to look at `kind` before using it.
    choice.command = program;
    return choice;
  }
  if (has_src_bin) {
    choice.command = program;
    choice.script = "src/bin.js";
    return choice;
  }
  throw Error(manifest_name + ": the package has no bin command; name the script a start "
              "runs with --entrypoint, or a dependency's command with --bin");
}

AppPlan PlanBuild(const Options& options, const std::optional<Parts>& parts,
                  const fs::path& exe) {
  AppPlan plan;
  plan.app = options.app;
  std::error_code ec;
  if (!fs::is_directory(options.app, ec)) {
    throw FileError(options.app.string(), "not a folder (the application folder is needed)");
  }
  const nlohmann::json manifest = ReadManifest(options.app);
  CheckInstalledTree(options.app, manifest);

  plan.runtime_given = !options.runtime.empty();
  plan.runtime = PartOrThrow(options.runtime, parts, &Parts::runtime, "--runtime", exe);
  plan.dynamic_runtime = plan.runtime_given ? plan.runtime : parts->dynamic_runtime;
  plan.prelude = PartOrThrow(options.prelude, parts, &Parts::prelude, "--prelude", exe);
  plan.version = StringField(manifest, "version");

  const std::map<std::string, std::string> commands = CommandsOf(manifest);
  std::string program = UnscopedName(StringField(manifest, "name"));
  if (program.empty()) {
    const fs::path normal = fs::absolute(options.app).lexically_normal();
    program = (normal.has_filename() ? normal : normal.parent_path()).filename().string();
  }
  const std::string app_root = std::string(format::kAppRoot) + "/";
  std::string command;
  if (!options.entrypoint.empty()) {
    plan.entrypoint = options.entrypoint;
    command = fs::path(options.entrypoint).stem().string();
  } else {
    const StartChoice choice = ChooseStart(
        commands, options.bin, program,
        [&](const std::string& name) { return DependencyCommandIn(options.app, name); },
        IsFile(options.app / "src/bin.js"), (options.app / "package.json").string());
    command = choice.command;
    if (choice.kind == StartChoice::Kind::kScript) {
      RequireScript(options.app, choice.command, choice.script);
      plan.entrypoint = app_root + choice.script;
    } else {
      plan.launcher = PartOrThrow(options.launcher, parts, &Parts::launcher, "--launcher", exe);
      plan.program = program;
      plan.commands = commands;
      plan.entrypoint = app_root + kLauncherFolder + "/bin.js";
      for (const auto& [name, script] : commands) {
        RequireScript(options.app, name, script);
        plan.walk_roots.push_back(app_root + script);
      }
    }
  }
  plan.manifest = manifest;
  plan.command = command;
  plan.output = options.output.empty() ? fs::path(command) : options.output;
  // A multi-call executable's messages name it as it was written.
  if (!plan.launcher.empty()) plan.program = plan.output.filename().string();
  if (fs::is_directory(plan.output, ec)) {
    throw FileError(plan.output.string(),
                    "is a folder; name the executable to write with --output");
  }
  return plan;
}

}  // namespace larvix::image
