#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "error.h"
#include "interrupt_cleanup.h"

namespace larvix::image {
namespace {

std::string ErrnoText() { return std::strerror(errno); }

mode_t ExecutableModeUnderUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0777 & ~mask;
}

}  // namespace

bool IsFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::string ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw FileError(file.string(), "cannot open for reading: " + ErrnoText());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw FileError(file.string(), "read failed: " + ErrnoText());
  return std::move(bytes).str();
}

AtomicOutputFile::AtomicOutputFile(std::filesystem::path target)
    : target_(std::move(target)) {
  std::filesystem::path dir = target_.parent_path();
  if (dir.empty()) dir = ".";
  std::string pattern =
      (dir / ("." + target_.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  interrupt_cleanup::RunUninterrupted([&] {
    fd_ = ::mkstemp(name.data());
    if (fd_ >= 0) interrupt_cleanup::AddFile(name.data());
  });
  if (fd_ < 0) {
    throw FileError(target_.string(),
                    "cannot create a temporary file beside it: " + ErrnoText());
  }
  temp_path_ = name.data();
}

AtomicOutputFile::~AtomicOutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    interrupt_cleanup::RemoveFile(temp_path_);
  }
}

void AtomicOutputFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(target_.string(), "write failed: " + ErrnoText());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void AtomicOutputFile::Commit(CachedPages cached) {
  if (::fchmod(fd_, ExecutableModeUnderUmask()) != 0 || ::fsync(fd_) != 0) {
    throw FileError(target_.string(), "cannot finish the file: " + ErrnoText());
  }
  // Only advice: a kernel that keeps the pages leaves the file as it is.
  if (cached == CachedPages::kDrop) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    throw FileError(target_.string(), "cannot finish the file: " + ErrnoText());
  }
  bool renamed = false;
  interrupt_cleanup::RunUninterrupted([&] {
    renamed = ::rename(temp_path_.c_str(), target_.c_str()) == 0;
    if (renamed) interrupt_cleanup::RemoveFile(temp_path_);
  });
  if (!renamed) {
    throw FileError(target_.string(), "cannot rename the finished file into place: " +
                                          ErrnoText());
  }
  temp_path_.clear();
}

}  // namespace larvix::image
