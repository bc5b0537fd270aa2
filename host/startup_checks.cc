/*
 * Probes for free descriptors by opening them, and for changed rights through the auxiliary
 * vector.
 */
#include "startup_checks.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <vector>

namespace larvix {

bool HasFreeDescriptors(int needed) {
  std::vector<int> opened;
  opened.reserve(needed);
  while (static_cast<int>(opened.size()) < needed) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    opened.push_back(fd);
  }
  const bool enough = static_cast<int>(opened.size()) == needed;
  // Closed only after counting: closing each at once would reuse one descriptor.
  for (int fd : opened) close(fd);
  return enough;
}

bool SecureExecution() { return getauxval(AT_SECURE) != 0; }

}  // namespace larvix
