/*
 * Turns an application's package.json into a map from command name to script, and checks that the
 * installed packages agree with the npm lockfile. ReadManifest yields the JSON object that
 * CommandsOf and CheckInstalledTree work on. CheckInstalledTree collects what is on disk, hands it
 * to LockfileDifferences and throws a FileError that quotes the first difference.
 * LockfileDifferences itself opens no files: versions reach it through a callback and folder names
 * through a list.
 */
#include "app_folder.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "error.h"
#include "file_io.h"
#include "tree.h"

namespace larvix::image {
namespace fs = std::filesystem;
namespace {

// `chars` is a set of single characters to replace, not a substring.
std::string Replace(std::string text, const std::string& chars, char with) {
  for (char& c : text) {
    if (chars.find(c) != std::string::npos) c = with;
  }
  return text;
}

// A POSIX path joined to "/" and normalised, then the leading "/" dropped:
// what `path.join('/', p).slice(1)` gives, so ".." cannot climb out.
std::string RootedRelative(const std::string& path) {
  return NormalizeAbsolute("/" + path).substr(1);
}

std::string LastSegment(const std::string& path) {
  const std::string rooted = RootedRelative(path);
  const std::size_t slash = rooted.rfind('/');
  return slash == std::string::npos ? rooted : rooted.substr(slash + 1);
}

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

nlohmann::json ReadJsonFile(const fs::path& file) {
  // With exceptions turned off, bad JSON comes back as a discarded value, so the check below
  // reports it as a FileError with the path.
  nlohmann::json json = nlohmann::json::parse(ReadWholeFile(file), nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    throw FileError(file.string(), "not a JSON object");
  }
  return json;
}

bool HasDependencies(const nlohmann::json& manifest) {
  for (const char* field : {"dependencies", "optionalDependencies"}) {
    const auto deps = manifest.find(field);
    if (deps != manifest.end() && deps->is_object() && !deps->empty()) return true;
  }
  return false;
}

// A locked package that `npm ci` may leave out: optional ones that do not
// fit the machine, and dev and peer ones under --omit.
bool MayBeMissing(const nlohmann::json& entry) {
  for (const char* flag : {"optional", "dev", "devOptional", "peer"}) {
    const auto it = entry.find(flag);
    if (it != entry.end() && it->is_boolean() && it->get<bool>()) return true;
  }
  return false;
}

// "node_modules/a" and "node_modules/@s/b" for every package folder right
// under DIR/node_modules (npm's own dot-files and .bin left out).
std::vector<std::string> InstalledTopLevel(const fs::path& modules) {
  std::vector<std::string> keys;
  std::error_code ec;
  // Errors go to ec instead of being thrown, so a folder that cannot be read ends the scan with
  // the keys found so far.
  for (fs::directory_iterator it(modules, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    if (name[0] != '@') {
      keys.push_back("node_modules/" + name);
      continue;
    }
    std::error_code inner;
    // A scope such as @s holds packages and is not one itself; a plain file of that name fails to
    // open as a directory and adds nothing.
    for (fs::directory_iterator sub(it->path(), inner), stop; !inner && sub != stop;
         sub.increment(inner)) {
      keys.push_back("node_modules/" + name + "/" + sub->path().filename().string());
    }
  }
  // Directory order is unspecified; sorting keeps the order of the reported differences the same
  // between runs.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Gives nullopt when there is no package.json, and an empty string when there is one without a
// usable version. LockfileDifferences relies on that to tell a missing package from a wrong one.
std::optional<std::string> VersionOnDisk(const fs::path& app_dir, const std::string& key) {
  const fs::path manifest = app_dir / key / "package.json";
  std::error_code ec;
  if (!fs::is_regular_file(manifest, ec)) return std::nullopt;
  nlohmann::json json = nlohmann::json::parse(ReadWholeFile(manifest), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::string();
  const auto version = json.find("version");
  return version != json.end() && version->is_string() ? version->get<std::string>()
                                                       : std::string();
}

}  // namespace

nlohmann::json ReadManifest(const fs::path& app_dir) {
  const fs::path manifest = app_dir / "package.json";
  std::error_code ec;
  if (!fs::is_regular_file(manifest, ec)) {
    throw FileError(manifest.string(), "the application manifest is missing");
  }
  return ReadJsonFile(manifest);
}

// "@s/tool" gives "tool"; a name without a scope, or a scope without a slash, comes back
// unchanged.
std::string UnscopedName(const std::string& package_name) {
  if (package_name.empty() || package_name[0] != '@') return package_name;
  const std::size_t slash = package_name.find('/');
  return slash == std::string::npos ? package_name : package_name.substr(slash + 1);
}

std::map<std::string, std::string> CommandsOf(const nlohmann::json& manifest) {
  std::map<std::string, std::string> commands;
  const auto bin = manifest.find("bin");
  if (bin == manifest.end()) return commands;
  auto add = [&](const std::string& name, const std::string& script) {
    // A backslash or colon counts as a separator, so "@s/tool" and "a:tool" both become "tool"; of
    // two names that end alike, the later one wins.
    const std::string command = LastSegment(Replace(name, "\\:", '/'));
    const std::string target = RootedRelative(Replace(script, "\\", '/'));
    if (!command.empty() && !target.empty()) commands[command] = target;
  };
  if (bin->is_string()) {
    // A string `bin` takes its command from the package name, so without a name there is no
    // command.
    const auto name = manifest.find("name");
    if (name != manifest.end() && name->is_string()) {
      add(name->get<std::string>(), bin->get<std::string>());
    }
  } else if (bin->is_array()) {
    for (const auto& script : *bin) {
      // Array entries carry no names, so "bin/x.js" becomes the command "x.js".
      if (script.is_string()) add(LastSegment(script.get<std::string>()), script.get<std::string>());
    }
  } else if (bin->is_object()) {
    for (const auto& [name, script] : bin->items()) {
      if (script.is_string()) add(name, script.get<std::string>());
    }
  }
  return commands;
}

std::vector<std::string> LockfileDifferences(const nlohmann::json& lockfile,
                                             const InstalledVersion& installed,
                                             const std::vector<std::string>& installed_top_level) {
  std::vector<std::string> differences;
  const auto packages = lockfile.find("packages");
  // A lockfile without a `packages` object gives nothing to compare with and yields no
  // differences.
  if (packages == lockfile.end() || !packages->is_object()) return differences;
  for (const auto& [key, entry] : packages->items()) {
    // Skips the root entry and folders outside node_modules; nested keys such as
    // node_modules/a/node_modules/b are still checked.
    if (!StartsWith(key, "node_modules/") || !entry.is_object()) continue;
    const std::optional<std::string> version = installed(key);
    if (!version) {
      if (!MayBeMissing(entry)) differences.push_back(key + " is missing");
      continue;
    }
    const auto locked = entry.find("version");
    if (locked == entry.end() || !locked->is_string()) continue;  // a link or a folder
    if (*version != locked->get<std::string>()) {
      differences.push_back(key + " is " + (version->empty() ? "of no version" : *version) +
                            ", the lockfile has " + locked->get<std::string>());
    }
  }
  // The other direction: packages on disk that the lockfile does not list, looked for at the top
  // level only.
  for (const std::string& key : installed_top_level) {
    if (!packages->contains(key)) differences.push_back(key + " is not in the lockfile");
  }
  return differences;
}

void CheckInstalledTree(const fs::path& app_dir, const nlohmann::json& manifest) {
  const std::string dir = app_dir.string();
  std::error_code ec;
  // npm-shrinkwrap.json goes first because npm prefers it when both files exist.
  fs::path lockfile = app_dir / "npm-shrinkwrap.json";
  if (!fs::is_regular_file(lockfile, ec)) lockfile = app_dir / "package-lock.json";
  const bool locked = fs::is_regular_file(lockfile, ec);
  const fs::path modules = app_dir / "node_modules";
  if (!fs::is_directory(modules, ec)) {
    if (!HasDependencies(manifest)) return;
    throw FileError(dir, std::string("the package has dependencies but no node_modules "
                                     "folder (run: ") +
                             (locked ? "npm ci" : "npm install") + " in " + dir + ")");
  }
  // Without a lockfile an existing node_modules is accepted as it is.
  if (!locked) return;
  const std::vector<std::string> differences = LockfileDifferences(
      ReadJsonFile(lockfile), [&](const std::string& key) { return VersionOnDisk(app_dir, key); },
      InstalledTopLevel(modules));
  if (differences.empty()) return;
  std::string more;
  // Three differences give " and 2 more differences", two give " and 1 more difference".
  if (differences.size() > 1) {
    more = " and " + std::to_string(differences.size() - 1) + " more difference" +
           (differences.size() > 2 ? "s" : "");
  }
  throw FileError((app_dir / "node_modules").string(),
                  "does not match " + lockfile.filename().string() + ": " + differences.front() +
                      more + " (run: npm ci in " + dir + ")");
}

}  // namespace larvix::image
