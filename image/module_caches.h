// The code caches of the ES modules an image stores: made by the engine of
// the runtime being packaged, as its ES module loader compiles a stored
// module, and checked in a fresh runtime before they go into the payload.
#ifndef LARVIX_IMAGE_MODULE_CACHES_H_
#define LARVIX_IMAGE_MODULE_CACHES_H_

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "layout.h"

namespace larvix::image {

struct ModuleCacheRuntime {
  std::filesystem::path runtime;
  std::vector<std::string> baked_options;
  std::filesystem::path work_dir;
};

// Gives every entity of `modules` (snapshot paths of ES modules) that stores
// its text a cache stripe, the engine's cache of that text compiled as a
// module; a text that does not compile as a module keeps none, to fail when
// loaded as it does on disk.  Returns how many got one.  Throws, and no
// image is written, when the runtime refuses one of them.
std::size_t StoreModuleCaches(const ModuleCacheRuntime& runtime,
                              const std::set<std::string>& modules,
                              std::vector<StoredEntity>& entities);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_MODULE_CACHES_H_
