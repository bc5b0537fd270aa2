/*
 * Gives stored ES modules their code caches, in three steps: collect the modules that qualify,
 * have one runtime make the caches, and have a second one check them. Sources and caches travel as
 * parallel vectors, so their order must not change between the steps.
 */
#include "module_caches.h"

#include "error.h"
#include "format.h"
#include "plain_runtime.h"

namespace larvix::image {
namespace {

struct ModuleToCache {
  StoredEntity* entity;
  CacheSource source;
};

std::vector<ModuleToCache> ModulesWithText(const std::set<std::string>& modules,
                                           std::vector<StoredEntity>& entities) {
  std::vector<ModuleToCache> out;
  for (StoredEntity& entity : entities) {
    const auto& text = entity.stripes[format::kStoreContent];
    // Passes over entities without text, those that already hold a blob stripe, and those not
    // listed as modules.
    if (!text || entity.stripes[format::kStoreBlob] || modules.count(entity.path) == 0) continue;
    // Keeps a pointer into the caller's vector, which must not grow or be reordered until the
    // caches are stored.
    out.push_back({&entity, {entity.path, *text, /*module_wrapped=*/false}});
  }
  return out;
}

// A helper of its own for each step: the maker's resolving helper must not
// reach the runtime's internals, and the check runs in a runtime that made
// none of the caches, so that nothing of the making can hide a refusal.
std::vector<std::string> MakeCaches(const ModuleCacheRuntime& runtime,
                                    const std::vector<CacheSource>& sources) {
  PlainRuntime maker(runtime.runtime, runtime.baked_options, runtime.work_dir,
                     PlainRuntime::Streams::kNull);
  std::vector<std::string> caches = maker.MakeModuleCaches(sources);
  maker.Finish();
  return caches;
}

void CheckCaches(const ModuleCacheRuntime& runtime, const std::vector<CacheSource>& sources,
                 const std::vector<std::string>& caches) {
  PlainRuntime checker(runtime.runtime, runtime.baked_options, runtime.work_dir,
                       PlainRuntime::Streams::kNull);
  const std::vector<std::string> refused = checker.RefusedModuleCaches(sources, caches);
  checker.Finish();
  if (!refused.empty()) {
    throw FileError(runtime.runtime.string(),
                    "the runtime refuses " + std::to_string(refused.size()) +
                        " of the ES module code caches it made (first: " + refused.front() +
                        "); no image is written");
  }
}

}  // namespace

std::size_t StoreModuleCaches(const ModuleCacheRuntime& runtime,
                              const std::set<std::string>& modules,
                              std::vector<StoredEntity>& entities) {
  std::vector<ModuleToCache> todo = ModulesWithText(modules, entities);
  if (todo.empty()) return 0;
  std::vector<CacheSource> sources;
  for (const ModuleToCache& module : todo) sources.push_back(module.source);
  std::vector<std::string> caches = MakeCaches(runtime, sources);

  std::vector<CacheSource> made_sources;
  std::vector<std::string> made_caches;
  for (std::size_t i = 0; i < todo.size(); ++i) {
    // An empty cache marks a module that got none. It is left out of both lists for the check,
    // which keeps them aligned.
    if (caches[i].empty()) continue;
    made_sources.push_back(std::move(todo[i].source));
    // The copy has to come before the move in the next line, which empties caches[i].
    made_caches.push_back(caches[i]);
    todo[i].entity->stripes[format::kStoreBlob] = std::move(caches[i]);
  }
  // The stripes are already set by now, so after a throw from here the caller's entities still
  // hold the refused caches.
  if (!made_caches.empty()) CheckCaches(runtime, made_sources, made_caches);
  return made_caches.size();
}

}  // namespace larvix::image
