// The baked option list: runtime options stamped into the executable by the
// image maker, read by the host entry before the runtime starts.
#ifndef LARVIX_HOST_BAKED_OPTIONS_H_
#define LARVIX_HOST_BAKED_OPTIONS_H_

#include <cstddef>

namespace larvix {

// Size of the area in the runtime image's read-only data.  The list is
// options, each a non-empty string with its NUL, then one more NUL.
inline constexpr std::size_t kBakedOptionAreaSize = 512;
// At most this many options fit the host's spare argument entries.
inline constexpr int kMaxBakedOptions = 63;
// An unstamped area is a NUL (no option) followed by this marker, by which
// the image maker finds the area; stamping overwrites the whole area.
inline constexpr char kBakedOptionAreaMarker[] = "LARVIX BAKED OPTION AREA";

}  // namespace larvix

extern "C" {
extern const char larvix_baked_option_area[larvix::kBakedOptionAreaSize];
// Read at run time through this pointer, so the compiler cannot fold the
// unstamped contents into the code: the stamped bytes are the ones used.
extern const char* volatile larvix_baked_options;
}

#endif  // LARVIX_HOST_BAKED_OPTIONS_H_
