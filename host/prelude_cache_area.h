// Room in the runtime image for the engine's code cache of the start-up
// script.  The image maker writes the cache here and stamps its place and
// length into the bootstrap script, which reads it through its descriptor on
// the executable; compiling the start-up script and its index from text took
// a large part of every start.  Nothing in the host reads the area itself.
#ifndef LARVIX_HOST_PRELUDE_CACHE_AREA_H_
#define LARVIX_HOST_PRELUDE_CACHE_AREA_H_

#include <cstddef>

namespace larvix {

// The cache and a copy of the text it was made from.  A cache that does not
// fit with its text is left out; the script is then compiled from its text.
inline constexpr std::size_t kPreludeCacheAreaSize = 1536 * 1024;
// An unstamped area is a NUL followed by this marker and NULs, by which the
// image maker finds it.
inline constexpr char kPreludeCacheAreaMarker[] = "LARVIX PRELUDE CODE CACHE AREA";

}  // namespace larvix

extern "C" {
extern const char larvix_prelude_cache_area[larvix::kPreludeCacheAreaSize];
}

#endif  // LARVIX_HOST_PRELUDE_CACHE_AREA_H_
