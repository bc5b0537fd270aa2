// The descriptor probe behind the host's "too few file descriptors" error.
#include "startup_checks.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <string>

namespace {

// Lowers the soft limit for the duration of a test, as `ulimit -n` would.
class SoftDescriptorLimit {
 public:
  explicit SoftDescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~SoftDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

int LowestFreeDescriptor() {
  for (int fd = 0;; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) return fd;
  }
}

TEST(StartupChecks, FindsEnoughDescriptorsUnderTheUsualLimit) {
  EXPECT_TRUE(larvix::HasFreeDescriptors(larvix::kDescriptorsToStart));
}

TEST(StartupChecks, ReportsTooFewAndLeavesNothingOpen) {
  const int first_free = LowestFreeDescriptor();
  // Room for exactly three more descriptors.
  SoftDescriptorLimit limit(static_cast<rlim_t>(first_free + 3));
  ASSERT_TRUE(limit.ok());
  EXPECT_TRUE(larvix::HasFreeDescriptors(3));
  EXPECT_FALSE(larvix::HasFreeDescriptors(4));
  EXPECT_EQ(LowestFreeDescriptor(), first_free) << "the probe leaked a descriptor";
}

}  // namespace
