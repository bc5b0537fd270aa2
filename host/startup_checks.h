// Conditions the runtime needs before it can start at all.
#ifndef LARVIX_HOST_STARTUP_CHECKS_H_
#define LARVIX_HOST_STARTUP_CHECKS_H_

namespace larvix {

// The descriptors a start opens before any script runs: the runtime's own
// (event loops of its threads, their wake-up descriptors, its signal pipe)
// and the start-up script's handle on the executable.  With one fewer free
// the runtime either crashes in its start-up or cannot read its own file.
inline constexpr int kDescriptorsToStart = 18;

// Whether `needed` more descriptors can be opened now (probed with real
// opens of the null device, closed again at once).
bool HasFreeDescriptors(int needed);

// Whether the kernel started this process with changed rights (setuid,
// setgid, file capabilities): then nothing in the environment may change
// what the process runs.
bool SecureExecution();

}  // namespace larvix

#endif  // LARVIX_HOST_STARTUP_CHECKS_H_
