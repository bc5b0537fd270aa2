/*
 * Turns the location of an executable into a set of paths, trying the installed layout first and a
 * CMake build tree second. A candidate counts as found when its prelude folder holds sections.txt;
 * the other paths are composed without a check, so a missing runtime shows up only when it is
 * used.
 */
#include "parts.h"

#include <fstream>
#include <map>

#include "file_io.h"

namespace larvix::image {
namespace fs = std::filesystem;
namespace {

// The values of the named entries of a CMakeCache.txt ("NAME:TYPE=VALUE").
std::map<std::string, std::string> CacheEntries(const fs::path& cache_file) {
  std::map<std::string, std::string> entries;
  std::ifstream in(cache_file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == '/') continue;
    const std::size_t colon = line.find(':');
    const std::size_t equals = line.find('=');
    // The name ends at the first colon and the value starts after the first equals sign, so
    // "X:PATH=/a=b" gives X the value "/a=b". In "A=b:c" the colon belongs to the value, and the
    // line is skipped.
    if (colon == std::string::npos || equals == std::string::npos || colon > equals) continue;
    entries[line.substr(0, colon)] = line.substr(equals + 1);
  }
  return entries;
}

std::optional<Parts> BuildTreeParts(const fs::path& cmake_build) {
  const fs::path cache = cmake_build / "CMakeCache.txt";
  if (!IsFile(cache)) return std::nullopt;
  const std::map<std::string, std::string> entries = CacheEntries(cache);
  const auto source = entries.find("larvix_SOURCE_DIR");
  const auto build = entries.find("LARVIX_BUILD_DIR");
  if (source == entries.end() || build == entries.end()) return std::nullopt;
  const fs::path root = source->second;
  if (!IsFile(root / "prelude/sections.txt")) return std::nullopt;
  Parts parts;
  parts.runtime = fs::path(build->second) / "larvix-runtime";
  parts.dynamic_runtime = fs::path(build->second) / "larvix-runtime-dyn";
  parts.prelude = root / "prelude";
  parts.launcher = root / "app/src";
  return parts;
}

}  // namespace

Parts InstalledParts(const fs::path& prefix) {
  const fs::path lib = prefix / "lib/larvix";
  Parts parts;
  parts.runtime = lib / "larvix-runtime";
  parts.dynamic_runtime = lib / "larvix-runtime-dyn";
  parts.prelude = lib / "prelude";
  parts.launcher = lib / "launcher";
  return parts;
}

std::optional<Parts> LocateParts(const fs::path& exe) {
  const fs::path folder = exe.parent_path();
  const fs::path prefix = folder.parent_path();
  const Parts installed = InstalledParts(prefix);
  if (IsFile(installed.prelude / "sections.txt")) return installed;
  // For /w/build/image/tool the prefix is /w/build, which is where BuildTreeParts looks for
  // CMakeCache.txt.
  if (folder.filename() == "image") return BuildTreeParts(prefix);
  return std::nullopt;
}

fs::path OwnExecutable() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // An empty path tells the caller that the link could not be read; nothing is thrown.
  return ec ? fs::path() : exe;
}

}  // namespace larvix::image
