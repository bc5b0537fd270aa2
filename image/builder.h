// The image maker's pipeline, top to bottom: scan the app tree, walk the
// dependencies, make the code caches, lay out the payload, frame the
// prelude, stamp, and write the executable.
#ifndef LARVIX_IMAGE_BUILDER_H_
#define LARVIX_IMAGE_BUILDER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "format.h"
#include "preloaded_states.h"
#include "options.h"

namespace larvix::image {

struct BuildReport {
  std::string output;        // the executable written
  std::string runtime_path;  // the runtime image it was made from
  std::string entrypoint;
  std::vector<std::string> commands;  // of a multi-call executable
  std::uint64_t image_size = 0;
  std::uint64_t runtime_size = 0;
  std::uint64_t payload_size = 0;
  std::uint64_t prelude_size = 0;
  std::uint64_t hash_table_size = 0;
  std::size_t entries = 0, files = 0, folders = 0, links = 0, cached_scripts = 0;
  std::size_t es_modules = 0;  // visited ES modules
  std::size_t es_module_caches = 0;  // ES modules stored with a code cache
  std::size_t warm_caches = 0;  // caches made after a warm-up run
  std::size_t function_caches = 0;  // caches of large functions made from text
  std::vector<std::string> broken_scripts;  // "file: message", no cache made
  std::array<std::uint64_t, format::kStoreKindCount> bytes_by_kind{};
  std::vector<std::string> unresolved;
  std::vector<std::string> failing_own_requests;  // relative ones of the app's own files
  // The largest packages stored ("node_modules/x", or the app's own
  // files as "."), with their files' bytes on disk, largest first.
  std::vector<std::pair<std::string, std::uint64_t>> largest_packages;
  std::uint64_t left_out_bytes = 0;
  std::size_t left_out_files = 0;
  std::size_t dev_packages_left_out = 0;
  bool no_source = false;
  // The prelude's code cache: its length in the runtime's area, or 0 with the
  // reason it was left out.
  std::uint64_t prelude_cache_size = 0;
  std::string prelude_cache_missing;
  // The preloaded starts: a state per command (no bytes, with the reason in
  // its failure, when none was made), or none asked for when
  // `preload_asked` is false; `preload_missing` says why there are none.
  bool preload_asked = false;
  std::vector<PreloadedState> preloaded;
  std::string preload_missing;
  std::uint64_t states_size = 0;
};

BuildReport BuildImage(const Options& options);

// The one-paragraph summary printed after a build.
std::string Summary(const Options& options, const BuildReport& report);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_BUILDER_H_
