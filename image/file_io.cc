#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// A file system with large folios gives written bytes folios as large as
// each write, and a process that maps the file maps a whole folio at each
// fault: an executable written in a few huge writes would have every run
// hold most of its runtime resident for as long as those pages stay cached.
// Writes no larger than the kernel's usual fault-around window give folios
// that map no more than a fault maps anyway.
constexpr size_t kLargestWrite = 64 * 1024;

// The umask can only be read by setting it, so it is put back at once. A mask of 022 gives 0777 &
// ~022 = 0755.
mode_t ExecutableModeUnderUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0777 & ~mask;
}

}  // namespace

bool IsFile(const std::filesystem::path& path) {
  // With an error code, a path that cannot be examined yields false instead of an exception.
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
    const ssize_t n = ::write(fd_, bytes.data(), std::min(bytes.size(), kLargestWrite));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(target_.string(), "write failed: " + ErrnoText());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void AtomicOutputFile::Commit() {
  if (::fchmod(fd_, ExecutableModeUnderUmask()) != 0 || ::fsync(fd_) != 0) {
    throw FileError(target_.string(), "cannot finish the file: " + ErrnoText());
  }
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
