#include "walk.h"

#include <map>
#include <nlohmann/json.hpp>

#include "error.h"
#include "file_io.h"
#include "format.h"
#include "require_scanner.h"

namespace larvix::image {
namespace {

// The names in the `dependencies` and `optionalDependencies` of a package
// folder's manifest (an optional dependency that is installed is loaded like
// any other); a folder without a readable manifest has none.
std::vector<std::string> DependencyNames(const Tree& tree, const std::string& folder) {
  const Entry* manifest = tree.Find(folder + "/package.json");
  if (!manifest || manifest->kind != EntryKind::kFile) return {};
  nlohmann::json json =
      nlohmann::json::parse(ReadWholeFile(manifest->disk_path), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {};
  std::vector<std::string> names;
  for (const char* field : {"dependencies", "optionalDependencies"}) {
    const auto deps = json.find(field);
    if (deps == json.end() || !deps->is_object()) continue;
    for (const auto& [name, range] : deps->items()) names.push_back(name);
  }
  return names;
}

// The `type` of a package manifest: "module", "commonjs", or "" when it
// has none (or cannot be read, which the runtime reports when it loads).
std::string ManifestType(const Entry& manifest) {
  nlohmann::json json =
      nlohmann::json::parse(ReadWholeFile(manifest.disk_path), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return "";
  const auto type = json.find("type");
  if (type == json.end() || !type->is_string()) return "";
  const std::string value = type->get<std::string>();
  return value == "module" || value == "commonjs" ? value : "";
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

std::string ExtensionOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash + 2)) return "";
  return path.substr(dot);
}

// Decides, as the runtime does, whether a file of code loads as an ES
// module: .mjs always and .cjs never; a .js file by the `type` of its
// package scope (the nearest package.json), or, in a scope of no type, by
// whether it holds syntax only a module may; any other name by the same
// syntax test unless the scope's type is "module".  Where the runtime's
// loaders differ (an extensionless file in a "module" scope loads as a
// module when imported and by its syntax when required), the file counts
// as a module: it is then stored as text, which either loader can use.
class ModuleFormats {
 public:
  explicit ModuleFormats(const Tree& tree) : tree_(tree) {}

  bool IsModule(const std::string& path, bool module_syntax) {
    const std::string extension = ExtensionOf(path);
    if (extension == ".mjs") return true;
    if (extension == ".cjs") return false;
    const std::string type = ScopeType(FolderOf(path));
    if (type == "module") return true;
    if (type == "commonjs" && extension == ".js") return false;
    return module_syntax;
  }

 private:
  // The package scope ends at the first folder holding a package.json,
  // and never reaches past a node_modules folder.
  std::string ScopeType(const std::string& folder) {
    const auto known = types_.find(folder);
    if (known != types_.end()) return known->second;
    std::string type;
    const Entry* manifest = tree_.FollowLinks(folder + "/package.json");
    if (manifest && manifest->kind == EntryKind::kFile) {
      type = ManifestType(*manifest);
    } else if (folder.size() > 1 && !EndsWith(folder, "/node_modules")) {
      type = ScopeType(FolderOf(folder));
    }
    types_.emplace(folder, type);
    return type;
  }

  const Tree& tree_;
  std::map<std::string, std::string> types_;
};

class Walker {
 public:
  Walker(const Tree& tree, const ResolveBatch& resolve, const StoredText& text)
      : tree_(tree), resolve_(resolve), text_(text), formats_(tree) {}

  WalkResult Run(const std::vector<std::string>& start_scripts) {
    for (const std::string& start : start_scripts) {
      const Entry* entry = tree_.FollowLinks(start);
      if (!entry || entry->kind != EntryKind::kFile) {
        throw Error("--entrypoint " + start + ": not a file of the snapshot");
      }
      Visit(*entry);
    }
    while (!new_code_.empty() || !new_files_.empty()) {
      std::vector<ResolveRequest> requests;
      std::vector<std::string> origins;
      for (const std::string& code : std::exchange(new_code_, {})) {
        const Entry& e = *tree_.Find(code);
        const ModuleScan scan = ScanModuleRequests(text_(e));
        if (formats_.IsModule(code, scan.module_syntax)) {
          result_.modules.insert(code);
        } else {
          result_.scripts.insert(code);
        }
        for (const ModuleRequest& request : scan.requests) {
          const bool as_import = request.kind == RequestKind::kImport ||
                                 request.kind == RequestKind::kDynamicImport;
          requests.push_back({e.disk_path.string(), request.specifier, as_import});
          origins.push_back(code);
        }
      }
      const std::size_t script_requests = requests.size();
      for (const std::string& file : std::exchange(new_files_, {})) {
        const std::string folder = PackageFolderOf(file);
        if (!packages_.insert(folder).second) continue;
        const Entry* package = tree_.Find(folder);
        if (!package) continue;
        for (const std::string& name : DependencyNames(tree_, folder)) {
          requests.push_back({package->disk_path.string() + "/", name});
          origins.push_back(folder + "/package.json");
        }
      }
      if (requests.empty()) break;
      std::vector<Resolution> results = resolve_(requests);
      ImportDependenciesWithoutRequireEntry(requests, results);
      for (std::size_t i = 0; i < results.size(); ++i) {
        const Entry* file = Follow(origins[i], requests[i].request, results[i]);
        // Only a require's answer can be given again: an import of the same
        // name resolves with other conditions.
        if (file && i < script_requests && !requests[i].as_import) {
          KeepAnswer(origins[i], requests[i].request, *file, results[i]);
        }
      }
    }
    return std::move(result_);
  }

 private:
  void Visit(const Entry& file) {
    if (!result_.visited.insert(file.path).second) return;
    new_files_.push_back(file.path);
    if (IsScriptFile(file.path)) new_code_.push_back(file.path);
  }

  // A dependency that only ES modules can load (its exports map has no
  // entry for require) is followed to the file an import of it loads.
  void ImportDependenciesWithoutRequireEntry(const std::vector<ResolveRequest>& requests,
                                             std::vector<Resolution>& results) {
    std::vector<ResolveRequest> retries;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (!requests[i].as_import && EndsWith(requests[i].from, "/") &&
          results[i].kind == Resolution::Kind::kFailed &&
          results[i].value == "ERR_PACKAGE_PATH_NOT_EXPORTED") {
        retries.push_back({requests[i].from, requests[i].request, true});
        at.push_back(i);
      }
    }
    if (retries.empty()) return;
    std::vector<Resolution> second = resolve_(retries);
    for (std::size_t j = 0; j < at.size(); ++j) {
      if (second[j].kind != Resolution::Kind::kFailed) results[at[j]] = std::move(second[j]);
    }
  }

  // Visits the file a request resolved to; the file, or null when the
  // request names a built-in or nothing of the snapshot.
  const Entry* Follow(const std::string& origin, const std::string& request,
                      const Resolution& resolution) {
    if (resolution.kind == Resolution::Kind::kBuiltin) return nullptr;
    if (resolution.kind == Resolution::Kind::kFailed) {
      Unresolved(origin, request, origin + ": " + request + " (" + resolution.value + ")");
      return nullptr;
    }
    const auto path = tree_.SnapshotPathOf(resolution.value);
    const Entry* file = path ? tree_.Find(*path) : nullptr;
    if (!file || file->kind != EntryKind::kFile) {
      Unresolved(origin, request,
                 origin + ": " + request + " (resolves to " + resolution.value +
                     (path ? ", which is not stored)" : ", outside the snapshot)"));
      return nullptr;
    }
    Visit(*file);
    return file;
  }

  void Unresolved(const std::string& origin, const std::string& request, std::string line) {
    const bool own = origin.find("/node_modules/") == std::string::npos;
    const bool relative = request == "." || request == ".." || request.compare(0, 2, "./") == 0 ||
                          request.compare(0, 3, "../") == 0;
    if (own && relative) result_.failing_own_requests.push_back(line);
    result_.unresolved.push_back(std::move(line));
  }

  // The answer a script's require can be given without resolving again.
  void KeepAnswer(const std::string& script, const std::string& request,
                  const Entry& file, const Resolution& resolution) {
    std::vector<StoredAnswer>& answers = result_.answers[script];
    for (const StoredAnswer& answer : answers) {
      if (answer.request == request) return;
    }
    answers.push_back({request, file.path, resolution.path_cached});
  }

  const Tree& tree_;
  const ResolveBatch& resolve_;
  const StoredText& text_;
  WalkResult result_;
  ModuleFormats formats_;
  std::vector<std::string> new_code_;  // visited files of code, not yet scanned
  std::vector<std::string> new_files_;
  std::set<std::string> packages_;
};

}  // namespace

bool IsScriptFile(const std::string& path) {
  return !EndsWith(path, ".json") && !EndsWith(path, ".node") &&
         !EndsWith(path, ".wasm");
}

std::string PackageFolderOf(const std::string& snapshot_path) {
  static const std::string kModules = "/node_modules/";
  const std::size_t at = snapshot_path.rfind(kModules);
  if (at == std::string::npos) return std::string(format::kAppRoot);
  const std::size_t name_at = at + kModules.size();
  std::size_t end = snapshot_path.find('/', name_at);
  if (end != std::string::npos && snapshot_path[name_at] == '@') {
    end = snapshot_path.find('/', end + 1);
  }
  return end == std::string::npos ? snapshot_path : snapshot_path.substr(0, end);
}

WalkResult WalkDependencies(const Tree& tree, const std::vector<std::string>& start_scripts,
                            const ResolveBatch& resolve, const StoredText& text) {
  return Walker(tree, resolve, text).Run(start_scripts);
}

}  // namespace larvix::image
