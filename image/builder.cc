#include "builder.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app_plan.h"
#include "content.h"
#include "contents.h"
#include "error.h"
#include "file_io.h"
#include "integrity.h"
#include "interrupt_cleanup.h"
#include "layout.h"
#include "line_shape.h"
#include "module_caches.h"
#include "output_check.h"
#include "plain_runtime.h"
#include "preloaded_state_area.h"
#include "preloaded_states.h"
#include "prelude_frame.h"
#include "stamp.h"
#include "tree.h"
#include "walk.h"

namespace larvix::image {
namespace fs = std::filesystem;
namespace {

// A private folder for the helper's files, removed with everything in it.
class WorkFolder {
 public:
  WorkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/larvix-image-XXXXXX";
    bool made = false;
    interrupt_cleanup::RunUninterrupted([&] {
      made = ::mkdtemp(pattern.data()) != nullptr;
      if (made) interrupt_cleanup::AddFolder(pattern);
    });
    if (!made) throw FileError(pattern, "cannot make a temporary folder");
    path_ = pattern;
  }
  ~WorkFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    interrupt_cleanup::RemoveFolder(path_);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string ListingJson(const Entry& folder) {
  std::string json = "[";
  for (const std::string& name : folder.listing) {
    if (json.size() > 1) json += ',';
    json += ScriptSafeJsonString(name, folder.path + "/" + name);
  }
  return json + "]";
}

// A script's stored answers as their stripe: [request, file, 0 or 1, ...].
std::string AnswersJson(const std::string& script, const std::vector<StoredAnswer>& answers) {
  std::string json = "[";
  for (const StoredAnswer& answer : answers) {
    if (json.size() > 1) json += ',';
    json += ScriptSafeJsonString(answer.request, script + ": require(" + answer.request + ")") +
            "," + ScriptSafeJsonString(answer.file, answer.file) + "," +
            (answer.path_cached ? "1" : "0");
  }
  return json + "]";
}

// Every cache must be accepted by a runtime that starts the way the packaged
// program starts; a fresh helper makes sure nothing of the making process
// (such as a flag hash worked out while flags were switched) hides a
// refusal.
void CheckCachesInAFreshRuntime(const fs::path& runtime_path,
                                const std::vector<std::string>& baked_options,
                                const fs::path& work_dir,
                                const std::vector<CacheSource>& sources,
                                const std::vector<std::string>& caches) {
  PlainRuntime checker(runtime_path, baked_options, work_dir);
  const std::vector<std::string> refused = checker.RefusedCaches(sources, caches);
  checker.Finish();
  if (!refused.empty()) {
    throw FileError(runtime_path.string(),
                    "the runtime refuses " + std::to_string(refused.size()) +
                        " of the code caches it made (first: " + refused.front() +
                        "); no image is written");
  }
}

// Every code cache the build makes, with the text it was made from, so that
// one fresh helper checks them all at the end.
struct MadeCaches {
  std::vector<CacheSource> sources;
  std::vector<std::string> caches;
  void Add(std::vector<CacheSource> more_sources, const std::vector<std::string>& more_caches) {
    sources.insert(sources.end(), std::make_move_iterator(more_sources.begin()),
                   std::make_move_iterator(more_sources.end()));
    caches.insert(caches.end(), more_caches.begin(), more_caches.end());
  }
};

// The warm-up runs (--warm-up, --function-caches) and what they need to
// start.
struct WarmUps {
  fs::path runtime;
  std::vector<std::string> baked_options;
  fs::path work_dir;
  std::string entry;  // the start script on disk
  std::vector<std::vector<std::string>> runs;           // their caches replace the eager ones
  std::vector<std::vector<std::string>> function_runs;  // only their large functions count
};

// The records of the large functions each script made, one per text: the
// largest, which holds what the run that compiled most of it compiled.
class FunctionCaches {
 public:
  void Add(std::vector<FunctionCache> functions) {
    for (FunctionCache& function : functions) {
      auto& records = by_script_[function.made_by];
      const std::string hash = function.record.substr(0, 8);
      auto same = std::find_if(records.begin(), records.end(),
                               [&](const std::string& r) { return r.compare(0, 8, hash) == 0; });
      if (same == records.end()) {
        records.push_back(std::move(function.record));
      } else if (function.record.size() > same->size()) {
        *same = std::move(function.record);
      }
    }
  }
  // The script's records back to back, or nothing.
  std::optional<std::string> Stripe(const std::string& script, std::size_t* count) const {
    const auto found = by_script_.find(script);
    if (found == by_script_.end()) return std::nullopt;
    std::string stripe;
    for (const std::string& record : found->second) stripe += record;
    *count += found->second.size();
    return stripe;
  }

 private:
  std::map<std::string, std::vector<std::string>> by_script_;
};

// Runs the program once in a helper of its own, so that runs do not see
// each other's modules.  The helper's exit status is the run's; once the
// caches are answered there is nothing more to check, so it is not asked
// for.
WarmRun RunOnce(const WarmUps& warm, const std::vector<std::string>& args,
                const std::vector<CacheSource>& sources,
                const std::vector<std::string>& disk_files) {
  PlainRuntime helper(warm.runtime, warm.baked_options, warm.work_dir,
                      PlainRuntime::Streams::kNull);
  return helper.WarmCaches(sources, disk_files, warm.entry, args);
}

std::vector<std::string> SplitAtSpaces(const std::string& run) {
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at < run.size()) {
    const std::size_t space = run.find(' ', at);
    const std::size_t end = space == std::string::npos ? run.size() : space;
    if (end > at) args.push_back(run.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

WarmUps WarmUpsOf(const Options& options, const fs::path& runtime, const fs::path& work_dir,
                  const Entry& entry) {
  WarmUps warm{runtime, options.baked_options, work_dir, entry.disk_path.string(), {}, {}};
  for (const std::string& run : options.warm_ups) warm.runs.push_back(SplitAtSpaces(run));
  for (const std::string& run : options.function_runs) {
    warm.function_runs.push_back(SplitAtSpaces(run));
  }
  return warm;
}

// A script the walk reached, on its way into the payload: the text it is
// compiled from and its cache.
struct ScriptToCache {
  const Entry* entry;
  std::size_t entity;  // its place among the entities
  CacheSource source;  // its stored text
  std::string cache;   // empty: the text does not compile
};

// The stripes of every entry, in index order: content, listing, stat
// record and a cached script's stored answers.
std::vector<StoredEntity> StripesOfEveryEntry(const Tree& tree, const WalkResult& walk,
                                              std::vector<ScriptToCache>& scripts) {
  std::vector<StoredEntity> entities;
  for (const Entry& entry : tree.entries()) {
    StoredEntity entity;
    auto& stripes = entity.stripes;
    entity.path = entry.path;
    if (entry.kind == EntryKind::kFile) {
      const bool cached = walk.scripts.count(entry.path) > 0;
      stripes[format::kStoreContent] = StoredContent(entry, cached);
      if (cached) {
        scripts.push_back({&entry, entities.size(), {entry.path, *stripes[format::kStoreContent]}, {}});
        const auto answers = walk.answers.find(entry.path);
        if (answers != walk.answers.end()) {
          stripes[format::kStoreResolved] = AnswersJson(entry.path, answers->second);
        }
      }
    } else if (entry.kind == EntryKind::kFolder) {
      stripes[format::kStoreListing] = ListingJson(entry);
    }
    stripes[format::kStoreStat] = StatRecordJson(entry, tree);
    entities.push_back(std::move(entity));
  }
  return entities;
}

// The eager cache of every script; "file: message" in `broken` for each
// that does not compile.
void MakeEagerCaches(PlainRuntime& runtime, std::vector<ScriptToCache>& scripts,
                     std::vector<std::string>& broken) {
  std::vector<CacheSource> sources;
  for (const ScriptToCache& script : scripts) sources.push_back(script.source);
  std::vector<std::string> caches = runtime.MakeCaches(sources, &broken);
  for (std::size_t i = 0; i < scripts.size(); ++i) scripts[i].cache = std::move(caches[i]);
}

// A script with a cache stores it, and the large functions its code made
// (only a script run from its cache hands them to the runtime); one that
// does not compile keeps its text exactly as on disk, so that loading it
// fails at run time just as it does from disk.
// The app's own files, as against its installed dependencies.
bool IsOwnPath(const std::string& path) {
  const std::string own = std::string(format::kAppRoot) + "/";
  return path.compare(0, own.size(), own) == 0 &&
         path.compare(own.size(), 13, "node_modules/") != 0 &&
         path.find("/node_modules/") == std::string::npos;
}

// Without source (--no-source), a script of the app's own with a cache
// keeps no text.  Dependencies keep theirs: they are published as text,
// and some read their own scripts as files (uglify-js compiles its lib/
// with the Function constructor).
void StoreCaches(std::vector<ScriptToCache>& scripts, std::vector<StoredEntity>& entities,
                 const FunctionCaches& functions, bool no_source, MadeCaches& made,
                 BuildReport& report) {
  std::vector<CacheSource> compiled_sources;
  std::vector<std::string> compiled_caches;
  for (ScriptToCache& script : scripts) {
    auto& stripes = entities[script.entity].stripes;
    if (script.cache.empty()) {
      stripes[format::kStoreContent] = StoredContent(*script.entry, false);
      continue;
    }
    compiled_caches.push_back(script.cache);
    if (no_source && IsOwnPath(script.entry->path)) {
      stripes[format::kStoreContent].reset();
      stripes[format::kStoreBlob] = SourcelessCacheStripe(script.source.text, script.cache);
    } else {
      stripes[format::kStoreBlob] = std::move(script.cache);
    }
    stripes[format::kStoreFunctions] = functions.Stripe(script.source.filename, &report.function_caches);
    compiled_sources.push_back(std::move(script.source));
  }
  made.Add(std::move(compiled_sources), compiled_caches);
}

// Replaces the eager cache of every script a warm-up run loaded by the cache
// made after that run, which holds only what the run compiled (the largest
// when several runs loaded it: the one that compiled most), and gathers the
// large functions of every run.
std::size_t ApplyWarmUps(const WarmUps& warm, std::vector<ScriptToCache>& scripts,
                         FunctionCaches& functions) {
  std::vector<CacheSource> sources;
  std::vector<std::string> disk_files;
  for (const ScriptToCache& script : scripts) {
    sources.push_back(script.source);
    disk_files.push_back(script.entry->disk_path.string());
  }
  std::vector<std::string> chosen(scripts.size());
  for (const auto& args : warm.runs) {
    WarmRun made = RunOnce(warm, args, sources, disk_files);
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      if (!scripts[i].cache.empty() && made.caches[i].size() > chosen[i].size()) {
        chosen[i] = std::move(made.caches[i]);
      }
    }
    functions.Add(std::move(made.functions));
  }
  for (const auto& args : warm.function_runs) {
    functions.Add(RunOnce(warm, args, sources, disk_files).functions);
  }
  std::size_t replaced = 0;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    if (chosen[i].empty()) continue;
    scripts[i].cache = std::move(chosen[i]);
    ++replaced;
  }
  return replaced;
}

// The stored entities, in index order.
std::vector<StoredEntity> StoreEntities(const Tree& tree, const WalkResult& walk,
                                        PlainRuntime& runtime, const WarmUps& warm,
                                        MadeCaches& made, BuildReport& report) {
  std::vector<ScriptToCache> scripts;
  std::vector<StoredEntity> entities = StripesOfEveryEntry(tree, walk, scripts);
  MakeEagerCaches(runtime, scripts, report.broken_scripts);
  FunctionCaches functions;
  if (!warm.runs.empty() || !warm.function_runs.empty()) {
    report.warm_caches = ApplyWarmUps(warm, scripts, functions);
  }
  StoreCaches(scripts, entities, functions, report.no_source, made, report);
  return entities;
}

std::vector<LinkPair> LinkPairs(const Tree& tree) {
  std::vector<LinkPair> links;
  for (const Entry& entry : tree.entries()) {
    if (entry.kind == EntryKind::kLink) links.emplace_back(entry.path, entry.link_target);
  }
  return links;
}

void CountEntries(const Tree& tree, const WalkResult& walk, BuildReport& report) {
  report.cached_scripts = walk.scripts.size() - report.broken_scripts.size();
  report.entries = tree.entries().size();
  for (const Entry& entry : tree.entries()) {
    if (entry.kind == EntryKind::kFile) ++report.files;
    if (entry.kind == EntryKind::kFolder) ++report.folders;
    if (entry.kind == EntryKind::kLink) ++report.links;
  }
  report.es_modules = walk.modules.size();
  report.unresolved = walk.unresolved;
  report.failing_own_requests = walk.failing_own_requests;
  report.left_out_bytes = tree.left_out_bytes();
  report.left_out_files = tree.left_out_files();
}

// The bytes on disk of the files stored, per package folder; the app's own
// files count as ".".
std::vector<std::pair<std::string, std::uint64_t>> LargestPackages(const Tree& tree,
                                                                   std::size_t count) {
  const std::string root = std::string(format::kAppRoot);
  std::map<std::string, std::uint64_t> bytes;
  for (const Entry& entry : tree.entries()) {
    if (entry.kind != EntryKind::kFile || entry.path.compare(0, root.size() + 1, root + "/") != 0) {
      continue;
    }
    const std::string folder = PackageFolderOf(entry.path);
    bytes[folder == root ? "." : folder.substr(root.size() + 1)] += entry.size;
  }
  std::vector<std::pair<std::string, std::uint64_t>> sorted(bytes.begin(), bytes.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (sorted.size() > count) sorted.resize(count);
  return sorted;
}

// The app's own script files (not its node_modules): without source they
// are all compiled, so that none is stored as text.
std::vector<std::string> OwnScripts(const Tree& tree) {
  std::vector<std::string> scripts;
  for (const Entry& entry : tree.entries()) {
    if (entry.kind != EntryKind::kFile || !IsOwnPath(entry.path)) continue;
    if (EndsWith(entry.path, ".js") || EndsWith(entry.path, ".cjs") ||
        EndsWith(entry.path, ".mjs")) {
      scripts.push_back(entry.path);
    }
  }
  return scripts;
}

// The tree as the settings choose it; an --include that matched nothing
// is refused.
Tree ScanChosenContents(const Options& options, const AppPlan& plan, BuildReport& report) {
  ContentChoice contents(plan.app, plan.manifest, options.contents);
  Tree tree = ScanAppTree(plan.app, &contents);
  const std::vector<std::string> unmatched = contents.UnmatchedIncludes();
  if (!unmatched.empty()) {
    throw Error("--include " + unmatched.front() + ": matches nothing in " + plan.app.string());
  }
  for (const std::string& package : contents.dev_packages()) {
    if (!tree.Find(std::string(format::kAppRoot) + "/" + package)) ++report.dev_packages_left_out;
  }
  return tree;
}

// The engine's code cache of the framed prelude, compiled as the bootstrap
// script compiles it.
std::string MakePreludeCache(PlainRuntime& runtime, const std::string& prelude,
                             MadeCaches& made) {
  std::vector<CacheSource> sources = {
      {"rur/prelude/bootstrap.js", prelude, /*module_wrapped=*/false}};
  std::vector<std::string> caches = runtime.MakeCaches(sources);
  made.Add(std::move(sources), caches);
  return std::move(caches.at(0));
}

bool HoldsAddons(const Tree& tree) {
  for (const Entry& entry : tree.entries()) {
    if (entry.kind == EntryKind::kFile && EndsWith(entry.path, ".node")) return true;
  }
  return false;
}

// The launcher's scripts and the command table of a multi-call executable,
// written into `folder` to be stored as the launcher folder.
void WriteLauncherFolder(const AppPlan& plan, const fs::path& folder) {
  fs::create_directory(folder);
  for (const char* script : {"index.js", "bin.js"}) {
    const fs::path source = plan.launcher / script;
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
      throw FileError(source.string(), "the launcher script is missing (see --launcher)");
    }
    AtomicOutputFile out(folder / script);
    out.Write(ReadWholeFile(source));
    out.Commit();
  }
  nlohmann::json table = {{"program", plan.program}, {"tools", nlohmann::json::object()}};
  for (const auto& [name, script] : plan.commands) table["tools"][name] = script;
  AtomicOutputFile out(folder / "tools.json");
  out.Write(table.dump(2) + "\n");
  out.Commit();
}

// The walk from the entrypoint and from every further root, as one.
WalkResult WalkFromEveryRoot(const Tree& tree, const AppPlan& plan, bool no_source,
                             PlainRuntime& runtime) {
  const ResolveBatch resolve = [&](const std::vector<ResolveRequest>& requests) {
    return runtime.Resolve(requests);
  };
  const StoredText text = [](const Entry& file) {
    return StoredContent(file, /*cached_script=*/true);
  };
  std::vector<std::string> starts{plan.entrypoint};
  starts.insert(starts.end(), plan.walk_roots.begin(), plan.walk_roots.end());
  if (no_source) {
    const std::vector<std::string> own = OwnScripts(tree);
    starts.insert(starts.end(), own.begin(), own.end());
  }
  return WalkDependencies(tree, starts, resolve, text);
}

// ES modules are compiled by the runtime's loader from their text, which
// an image without source does not hold for the app's own files.
void RefuseModulesWithoutSource(const WalkResult& walk) {
  std::vector<std::string> own;
  for (const std::string& module : walk.modules) {
    if (IsOwnPath(module)) own.push_back(module);
  }
  if (own.empty()) return;
  throw FileError(own.front(), "an ES module, which the runtime loads only from its text: "
                               "--no-source stores none (" + std::to_string(own.size()) +
                               " in all)");
}

}  // namespace

// The starts that get the preloaded state: the chosen commands (each a
// command of the table, or else a tool linked in the app's
// node_modules/.bin), or else every command, or else the one start.
std::vector<PreloadTarget> PreloadTargets(const Options& options, const AppPlan& plan,
                                          const Tree& tree) {
  const std::string app_root = std::string(format::kAppRoot) + "/";
  std::vector<PreloadTarget> targets;
  if (!plan.commands.empty()) {
    if (options.preload_commands.empty()) {
      for (const auto& [name, script] : plan.commands) {
        targets.push_back({name, app_root + script, plan.entrypoint});
      }
    }
    for (const std::string& name : options.preload_commands) {
      const auto command = plan.commands.find(name);
      if (command == plan.commands.end()) throw Error("--preload " + name + ": no such command");
      targets.push_back({name, app_root + command->second, plan.entrypoint});
    }
    return targets;
  }
  if (options.preload_commands.empty()) return {{"", plan.entrypoint, ""}};
  for (const std::string& name : options.preload_commands) {
    // The app's own command is its one start.
    if (name == plan.command) {
      targets.push_back({"", plan.entrypoint, ""});
      continue;
    }
    const std::string script = app_root + "node_modules/.bin/" + name;
    const Entry* entry = name.find('/') == std::string::npos ? tree.FollowLinks(script) : nullptr;
    if (!entry || entry->kind != EntryKind::kFile) {
      throw Error("--preload " + name + ": no such command (neither in the command table nor in "
                  "node_modules/.bin)");
    }
    targets.push_back({name, script, plan.entrypoint});
  }
  return targets;
}

// The states region: each state at its page-aligned place behind the
// prelude, the room in front of it zeros; `offsets` gets where each starts.
std::string StatesRegion(std::uint64_t prelude_end, const std::vector<PreloadedState>& states,
                         std::vector<std::uint64_t>& offsets) {
  std::string region;
  for (const PreloadedState& state : states) {
    const std::uint64_t at = prelude_end + region.size();
    const std::uint64_t pad = (kStateAlignment - at % kStateAlignment) % kStateAlignment;
    region.append(pad, '\0');
    offsets.push_back(prelude_end + region.size());
    region += state.bytes;
  }
  return region;
}

BuildReport BuildImage(const Options& options) {
  const fs::path exe = OwnExecutable();
  const AppPlan plan = PlanBuild(options, LocateParts(exe), exe);
  BuildReport report;
  report.no_source = options.no_source;
  Tree tree = ScanChosenContents(options, plan, report);
  RefuseOutputAmongInputs(plan, tree, exe);
  WorkFolder work;
  if (!plan.launcher.empty()) {
    WriteLauncherFolder(plan, work.path() / kLauncherFolder);
    AddFolderToAppRoot(tree, work.path() / kLauncherFolder, kLauncherFolder);
  }
  // An app that loads native addons needs the runtime that can load them.
  const fs::path runtime_path =
      !plan.runtime_given && HoldsAddons(tree) ? plan.dynamic_runtime : plan.runtime;

  // The runtime image and the start-up script are checked before the
  // slow steps (the walk and the caches).
  std::string image = ReadWholeFile(runtime_path);
  const std::string runtime_name = runtime_path.string();
  LocateUnstampedFields(image, runtime_name);
  LocateBakedOptionArea(image, runtime_name);
  const std::optional<PreludeCacheSlot> cache_slot = LocatePreludeCacheSlot(image, runtime_name);
  BakedOptionAreaBytes(options.baked_options);
  const std::string body = ReadPreludeBody(plan.prelude);
  const std::string common = ReadCommonModule(plan.prelude);

  const Entry* entry = tree.FollowLinks(plan.entrypoint);
  if (!entry || entry->kind != EntryKind::kFile) {
    throw Error("--entrypoint " + plan.entrypoint + ": no such file in " +
                options.app.string());
  }
  tree.MoveToFront(plan.entrypoint);

  PlainRuntime runtime(runtime_path, options.baked_options, work.path());
  const WalkResult walk = WalkFromEveryRoot(tree, plan, options.no_source, runtime);
  if (options.no_source) RefuseModulesWithoutSource(walk);
  MadeCaches made;
  std::vector<StoredEntity> entities =
      StoreEntities(tree, walk, runtime,
                    WarmUpsOf(options, runtime_path, work.path(), *tree.FollowLinks(plan.entrypoint)),
                    made, report);
  report.es_module_caches = StoreModuleCaches({runtime_path, options.baked_options, work.path()},
                                              walk.modules, entities);

  const PayloadLayout layout =
      LayOutPayload(entities, LinkPairs(tree), options.compression);
  PreludeValues values;
  values.index_json = layout.index_json;
  values.entrypoint_json = ScriptSafeJsonString(plan.entrypoint, "--entrypoint");
  values.symlinks_json = layout.symlinks_json;
  values.dict_json = layout.dict_json;
  values.docompress = static_cast<int>(options.compression);
  const std::string prelude = FramePrelude(body, common, values);

  StampedValues stamped;
  stamped.payload_position = image.size();
  stamped.payload_size = layout.payload.size();
  stamped.prelude_position = stamped.payload_position + stamped.payload_size;
  stamped.prelude_size = prelude.size();
  if (stamped.prelude_position + stamped.prelude_size >= format::kStampLimit) {
    throw Error(plan.output.string() + ": the image would reach 2 GiB, past what "
                "the runtime's 32-bit fields can address");
  }
  StampFields(image, runtime_name, stamped);
  StampBakedOptions(image, runtime_name, options.baked_options);
  if (!cache_slot) {
    report.prelude_cache_missing = "the runtime has no room for it";
  } else {
    const std::string cache = MakePreludeCache(runtime, prelude, made);
    if (StampPreludeCache(image, *cache_slot, cache, prelude)) {
      report.prelude_cache_size = cache.size();
    } else {
      report.prelude_cache_missing = "its " + std::to_string(cache.size()) +
                                     " bytes and the prelude's " +
                                     std::to_string(prelude.size()) +
                                     " do not fit the runtime's area";
    }
  }
  runtime.Finish();
  CheckCachesInAFreshRuntime(runtime_path, options.baked_options, work.path(),
                             made.sources, made.caches);

  WrittenImage written{image, layout.payload, prelude,
                       FramedIndexOffset(body, common), layout.index_json.size(),
                       layout.stripes, {}};

  // The preloaded start is made with the finished image as a draft: the
  // state holds the start-up script as this image sets it up.  Only the
  // table in the runtime image and the states themselves are added.
  std::string states_region;
  report.preload_asked = options.preload;
  if (options.preload) {
    const std::optional<std::size_t> area = LocatePreloadedStateArea(image, runtime_name);
    const std::string build_id = ElfBuildId(image);
    if (options.no_source) {
      report.preload_missing = "scripts stored without their text cannot be compiled in it";
    } else if (!area || build_id.empty()) {
      report.preload_missing = "the runtime has no room for its table";
    } else {
      const std::vector<PreloadTarget> targets = PreloadTargets(options, plan, tree);
      const fs::path draft = work.path() / "draft";
      {
        AtomicOutputFile out(draft);
        out.Write(image);
        out.Write(layout.payload);
        out.Write(prelude);
        out.Write(MakeHashTable(written));
        out.Commit();
      }
      // A state of its own for each command: a start deserializes all of
      // its state, so one shared by several costs each of them the others'.
      report.preloaded = MakePreloadedStates(draft, work.path(), targets, {"--version"},
                                             options.preload_commands.empty());
      std::vector<PreloadedState> made;
      for (const PreloadedState& state : report.preloaded) {
        if (!state.bytes.empty()) made.push_back(state);
      }
      fs::remove(draft);
      if (made.size() > kMaxStates) made.resize(kMaxStates);
      if (!made.empty()) {
        std::vector<std::uint64_t> offsets;
        states_region = StatesRegion(stamped.prelude_position + stamped.prelude_size, made, offsets);
        image.replace(*area, kPreloadedStateAreaSize,
                      PreloadedStateAreaBytes(build_id, made, offsets));
        written.runtime = image;
      }
    }
  }
  written.states = states_region;
  const std::string hash_table = MakeHashTable(written);

  AtomicOutputFile out(plan.output);
  out.Write(image);
  out.Write(layout.payload);
  out.Write(prelude);
  out.Write(states_region);
  out.Write(hash_table);
  out.Commit();

  report.output = plan.output.string();
  report.runtime_path = runtime_name;
  report.entrypoint = plan.entrypoint;
  for (const auto& [name, script] : plan.commands) report.commands.push_back(name);
  report.runtime_size = stamped.payload_position;
  report.payload_size = stamped.payload_size;
  report.prelude_size = stamped.prelude_size;
  report.hash_table_size = hash_table.size();
  report.states_size = states_region.size();
  report.image_size = stamped.prelude_position + stamped.prelude_size + states_region.size() +
                      hash_table.size();
  report.bytes_by_kind = layout.bytes_by_kind;
  CountEntries(tree, walk, report);
  report.largest_packages = LargestPackages(tree, 10);
  return report;
}

// What was preloaded, and each module left out with its first reason
// (--verbose: all of them).
std::string PreloadSummary(const Options& options, const PreloadedState& state) {
  std::ostringstream out;
  if (state.bytes.empty()) {
    out << "larvix-image: no preloaded start";
    for (const std::string& name : state.names) out << (name.empty() ? "" : " for " + name);
    out << ": " << state.failure << "\n";
    return out.str();
  }
  out << "larvix-image: a preloaded start for";
  for (const std::string& name : state.names) out << ' ' << (name.empty() ? "every start" : name);
  out << ": " << state.modules.size() << " modules preloaded, " << state.bytes.size()
      << " bytes of state; ";
  if (!state.conditions.empty()) {
    out << "taken where";
    const char* separator = " ";
    for (const auto& [name, value] : state.conditions) {
      out << separator << name << (value ? "=" + *value : " is unset");
      separator = ", ";
    }
    out << "; ";
  }
  out << state.left_out.size() << " modules left out"
      << (state.left_out.empty() ? "" : ":") << "\n";
  if (options.verbose) {
    for (const std::string& module : state.modules) out << "  preloaded: " << module << "\n";
  }
  for (const LeftOutModule& module : state.left_out) {
    const std::size_t shown = options.verbose ? module.reasons.size() : 1;
    out << "  " << module.file;
    for (std::size_t i = 0; i < std::min(shown, module.reasons.size()); ++i) {
      out << (i == 0 ? ": " : "; ") << module.reasons[i];
    }
    out << "\n";
  }
  return out.str();
}

std::string Summary(const Options& options, const BuildReport& report) {
  std::ostringstream out;
  out << "larvix-image: wrote " << report.output << " (" << report.image_size
      << " bytes: runtime " << report.runtime_size << ", payload " << report.payload_size
      << ", prelude " << report.prelude_size
      << (report.states_size > 0 ? ", preloaded states " + std::to_string(report.states_size) : "")
      << ", hash table " << report.hash_table_size << ")\n"
      << "larvix-image: " << report.entries << " entries: " << report.files << " files ("
      << report.cached_scripts << " with code caches), " << report.folders << " folders, "
      << report.links << (report.links == 1 ? " link" : " links") << "; payload bytes: caches " << report.bytes_by_kind[0]
      << ", contents " << report.bytes_by_kind[1] << ", listings " << report.bytes_by_kind[2]
      << ", stat records " << report.bytes_by_kind[3] << ", stored answers "
      << report.bytes_by_kind[4] << ", function caches " << report.bytes_by_kind[5] << "\n";
  if (!report.broken_scripts.empty()) {
    out << "larvix-image: " << report.broken_scripts.size()
        << " scripts do not compile and are stored as text, to fail when loaded as they do"
           " on disk (first: " << report.broken_scripts.front() << ")\n";
  }
  if (report.warm_caches > 0) {
    out << "larvix-image: " << report.warm_caches
        << " code caches hold what the warm-up runs compiled, the others every function\n";
  }
  if (report.function_caches > 0) {
    out << "larvix-image: " << report.function_caches
        << " large functions made from text by the Function constructor have code caches\n";
  }
  if (report.es_modules > 0) {
    out << "larvix-image: " << report.es_modules << " ES modules, "
        << report.es_module_caches << " with code caches that the runtime's ES module loader takes\n";
  }
  if (report.no_source) {
    out << "larvix-image: the app's own scripts are stored as code caches, without their text\n";
  }
  out << "larvix-image: the largest packages stored:";
  for (std::size_t i = 0; i < report.largest_packages.size(); ++i) {
    out << (i ? ", " : " ") << report.largest_packages[i].first << " "
        << report.largest_packages[i].second;
  }
  out << " bytes; left out: " << report.left_out_bytes << " bytes in " << report.left_out_files
      << " files (" << report.dev_packages_left_out << " development packages)\n";
  if (report.commands.empty()) {
    out << "larvix-image: a start runs " << report.entrypoint;
  } else {
    out << "larvix-image: a multi-call executable of " << report.commands.size()
        << " commands:";
    for (const std::string& name : report.commands) out << ' ' << name;
  }
  out << "; runtime " << report.runtime_path << "\n";
  if (report.prelude_cache_size > 0) {
    out << "larvix-image: prelude code cache " << report.prelude_cache_size << " bytes\n";
  } else {
    out << "larvix-image: no prelude code cache (" << report.prelude_cache_missing
        << "); the prelude is compiled from its text at every start\n";
  }
  if (report.preload_asked && !report.preload_missing.empty()) {
    out << "larvix-image: no preloaded start: " << report.preload_missing << "\n";
  }
  for (const PreloadedState& state : report.preloaded) out << PreloadSummary(options, state);
  if (!report.unresolved.empty()) {
    out << "larvix-image: " << report.unresolved.size()
        << " literal requests did not resolve to a snapshot file"
        << (options.verbose ? ":" : " (--verbose lists them)") << "\n";
    if (options.verbose) {
      for (const auto& line : report.unresolved) out << "  " << line << "\n";
    }
  }
  return out.str();
}

}  // namespace larvix::image
