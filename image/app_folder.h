// What the image maker reads from an application folder before it stores
// anything: the package's commands, the top-level files it names, and
// whether its installed tree is the one its lockfile describes.
#ifndef LARVIX_IMAGE_APP_FOLDER_H_
#define LARVIX_IMAGE_APP_FOLDER_H_

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace larvix::image {

// The manifest at DIR/package.json; an Error naming it when it is missing
// or not a JSON object.
nlohmann::json ReadManifest(const std::filesystem::path& app_dir);

// The package name without its scope ("@me/tool" gives "tool").
std::string UnscopedName(const std::string& package_name);

// The commands of a manifest's `bin`, as npm links them: a string names one
// command called after the package (scope dropped), an object maps command
// names to scripts.  Script paths come back relative to the package folder
// in normal form; like npm, a name keeps only its last segment and a script
// path is taken as rooted at the package folder ("../x.js" gives "x.js"),
// so nothing leads outside it.  A `bin` of another type gives no commands.
std::map<std::string, std::string> CommandsOf(const nlohmann::json& manifest);

// An installed package as the tree shows it: nullopt when its folder has no
// package.json, else the version it declares ("" when it has none).
using InstalledVersion = std::function<std::optional<std::string>(const std::string& key)>;

// Where an installed tree differs from a lockfile of format 2 or 3 (its
// `packages` map): a locked package that is missing (optional and dev ones
// may be), a package of another version, or a top-level package of
// `installed_top_level` (keys like "node_modules/a", "node_modules/@s/b")
// that the lockfile lacks.  One line per difference, in lockfile order.  A
// lockfile of format 1 has no such map and gives none.
std::vector<std::string> LockfileDifferences(const nlohmann::json& lockfile,
                                             const InstalledVersion& installed,
                                             const std::vector<std::string>& installed_top_level);

// Refuses, with one line that says what to run, a folder whose package has
// dependencies but no node_modules, or whose node_modules does not match
// its npm-shrinkwrap.json or package-lock.json.
void CheckInstalledTree(const std::filesystem::path& app_dir, const nlohmann::json& manifest);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_APP_FOLDER_H_
