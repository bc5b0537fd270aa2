#include "prelude_cache_area.h"

extern "C" {
// Kept although nothing refers to it: only its bytes in the file are used.
__attribute__((used)) const char
    larvix_prelude_cache_area[larvix::kPreludeCacheAreaSize] =
        "\0LARVIX PRELUDE CODE CACHE AREA";
}
