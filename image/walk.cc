#include "walk.h"

#include <nlohmann/json.hpp>

#include "error.h"
#include "file_io.h"
#include "format.h"
#include "require_scanner.h"

namespace larvix::image {
namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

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

class Walker {
 public:
  Walker(const Tree& tree, const ResolveBatch& resolve, const StoredText& text)
      : tree_(tree), resolve_(resolve), text_(text) {}

  WalkResult Run(const std::string& entry_script) {
    const Entry* entry = tree_.FollowLinks(entry_script);
    if (!entry || entry->kind != EntryKind::kFile) {
      throw Error("--entrypoint " + entry_script + ": not a file of the snapshot");
    }
    Visit(*entry);
    while (!new_scripts_.empty() || !new_files_.empty()) {
      std::vector<ResolveRequest> requests;
      std::vector<std::string> origins;
      for (const std::string& script : std::exchange(new_scripts_, {})) {
        const Entry& e = *tree_.Find(script);
        for (const RequireCall& call : FindLiteralRequires(text_(e))) {
          requests.push_back({e.disk_path.string(), call.specifier});
          origins.push_back(script);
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
      const std::vector<Resolution> results = resolve_(requests);
      for (std::size_t i = 0; i < results.size(); ++i) {
        const Entry* file = Follow(origins[i], requests[i].request, results[i]);
        if (file && i < script_requests) {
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
    if (IsScriptFile(file.path)) {
      result_.scripts.insert(file.path);
      new_scripts_.push_back(file.path);
    }
  }

  // Visits the file a request resolved to; the file, or null when the
  // request names a built-in or nothing of the snapshot.
  const Entry* Follow(const std::string& origin, const std::string& request,
                      const Resolution& resolution) {
    if (resolution.kind == Resolution::Kind::kBuiltin) return nullptr;
    if (resolution.kind == Resolution::Kind::kFailed) {
      result_.unresolved.push_back(origin + ": " + request + " (" +
                                   resolution.value + ")");
      return nullptr;
    }
    const auto path = tree_.SnapshotPathOf(resolution.value);
    const Entry* file = path ? tree_.Find(*path) : nullptr;
    if (!file || file->kind != EntryKind::kFile) {
      result_.unresolved.push_back(origin + ": " + request + " (resolves to " +
                                   resolution.value + ", outside the snapshot)");
      return nullptr;
    }
    Visit(*file);
    return file;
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
  std::vector<std::string> new_scripts_;
  std::vector<std::string> new_files_;
  std::set<std::string> packages_;
};

}  // namespace

bool IsScriptFile(const std::string& path) {
  return !EndsWith(path, ".json") && !EndsWith(path, ".node") &&
         !EndsWith(path, ".mjs");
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

WalkResult WalkDependencies(const Tree& tree, const std::string& entry_script,
                            const ResolveBatch& resolve, const StoredText& text) {
  return Walker(tree, resolve, text).Run(entry_script);
}

}  // namespace larvix::image
