// The process entry of the larvix runtime, in place of the runtime's own.
//
// Under secure execution RUR_EXECPATH is not read, as the runtime itself
// ignores NODE_OPTIONS then: a setuid copy always runs its own entrypoint.
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

#include "argv_rebuild.h"
#include "baked_options.h"
#include "node.h"
#include "preloaded_state.h"
#include "startup_checks.h"

namespace {

// One line instead of the runtime crashing in its own start-up.
int ReportTooFewDescriptors(const char* name) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  std::fprintf(stderr,
               "%s: too few file descriptors to start (limit %llu, %d free ones "
               "needed); raise it with ulimit -n\n",
               name, static_cast<unsigned long long>(limit.rlim_cur),
               larvix::kDescriptorsToStart);
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Start-up messages must be out before the process goes on or ends.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  if (!larvix::HasFreeDescriptors(larvix::kDescriptorsToStart)) {
    return ReportTooFewDescriptors(argc > 0 && argv[0] != nullptr ? argv[0] : "larvix");
  }
  const char* rur_execpath =
      larvix::SecureExecution() ? nullptr : std::getenv("RUR_EXECPATH");
  const std::string_view state =
      larvix::ChoosePreloadedState(argc, argv, rur_execpath != nullptr);
  if (!state.empty()) {
    node::UseStartupState(state.data(), state.size(), larvix::ReleasePreloadedState);
  }
  larvix::ArgumentVector args =
      larvix::RebuildArgumentVector(argc, argv, larvix_baked_options, rur_execpath);
  return node::Start(args.count, args.entries);
}
