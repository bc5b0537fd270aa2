// The dependency walk: which scripts of the snapshot get a code cache.
//
// Starting from the entry script, a file is visited when a visited file
// requires or imports it by a literal name (require("x"),
// require.resolve("x"), import ... from "x", import "x", export ... from
// "x", import("x")), or when it is the main script of a package named in
// the `dependencies` or `optionalDependencies` of a package that has a
// visited file.  Names resolve as the runtime resolves them from the
// requiring script (imports as the ES module loader resolves them from the
// importing file's URL; dependencies from the package's folder, by require,
// or by import when the package has no entry for require); built-in module
// names are never followed, even where a package of that name is installed.
// Computed names and the `bin` scripts of manifests are no starting points.
// A visited file of code is a CommonJS script, which gets a code cache, or
// an ES module, decided as the runtime decides it (see ModuleFormats in
// walk.cc); an ES module keeps its text and gets a code cache made as the
// runtime's ES module loader compiles it (module_caches.h).  Visited JSON
// files and addons keep content only.
#ifndef LARVIX_IMAGE_WALK_H_
#define LARVIX_IMAGE_WALK_H_

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plain_runtime.h"
#include "tree.h"

namespace larvix::image {

using ResolveBatch =
    std::function<std::vector<Resolution>(const std::vector<ResolveRequest>&)>;
// The text that is stored for a file (and so scanned), given its entry.
using StoredText = std::function<std::string(const Entry&)>;

// A literal request of a script that resolved to a file of the snapshot.
struct StoredAnswer {
  std::string request;
  std::string file;  // its snapshot path
  bool path_cached = false;  // as Resolution::path_cached
};

struct WalkResult {
  std::set<std::string> scripts;  // snapshot paths that get a code cache
  std::set<std::string> modules;  // visited ES modules: text and module cache
  std::set<std::string> visited;  // every visited file, scripts included
  // Requests that did not resolve to a file of the snapshot, as
  // "snapshot path: request (why)"; the runtime fails or skips them too.
  std::vector<std::string> unresolved;
  // Those of them that are relative requests of the app's own files (not
  // of its node_modules): they fail at run time.
  std::vector<std::string> failing_own_requests;
  // Per script (snapshot path), its literal requests that resolved to a
  // snapshot file, each request once, in the order first met.
  std::map<std::string, std::vector<StoredAnswer>> answers;
};

// True for a file the runtime compiles as code when it loads it (as a
// CommonJS script or as an ES module), rather than reading it as data.
bool IsScriptFile(const std::string& path);

// The folder of the package that `snapshot_path` belongs to: the folder
// right under its last node_modules (two levels for a scoped name), or the
// application root.
std::string PackageFolderOf(const std::string& snapshot_path);

// One walk from every start script (the entrypoint, and each command of a
// multi-call executable), so that files they share are scanned and resolved
// once.
WalkResult WalkDependencies(const Tree& tree, const std::vector<std::string>& start_scripts,
                            const ResolveBatch& resolve, const StoredText& text);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_WALK_H_
