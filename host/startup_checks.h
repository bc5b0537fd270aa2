// Conditions the runtime needs before it can start at all.
#ifndef LARVIX_HOST_STARTUP_CHECKS_H_
#define LARVIX_HOST_STARTUP_CHECKS_H_

namespace larvix {

// The runtime opens about this many descriptors of its own while it starts
// (event loops of its threads, their wake-up descriptors, its signal pipe);
// with fewer free it crashes in its start-up instead of reporting anything.
inline constexpr int kDescriptorsToStart = 16;

// Whether `needed` more descriptors can be opened now (probed with real
// opens of the null device, closed again at once).
bool HasFreeDescriptors(int needed);

}  // namespace larvix

#endif  // LARVIX_HOST_STARTUP_CHECKS_H_
