// Whole-file reads and the write-then-rename output of the image maker.
#ifndef LARVIX_IMAGE_FILE_IO_H_
#define LARVIX_IMAGE_FILE_IO_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace larvix::image {

// The file's bytes; an Error naming the file when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& file);

// Whether `path` is a regular file (links followed); false, not an error,
// when it cannot be looked at.
bool IsFile(const std::filesystem::path& path);

// An output file that appears under its name only once it is complete: the
// bytes go to a temporary file beside it, which Commit() renames into place.
// Destroyed without Commit(), it removes the temporary file, so a failed run
// leaves neither a half-written file nor a stray temporary.
class AtomicOutputFile {
 public:
  explicit AtomicOutputFile(std::filesystem::path target);
  ~AtomicOutputFile();
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

  void Write(std::string_view bytes);
  // Makes the file executable (rwx for whoever the umask allows), flushes it
  // and renames it to the target.
  void Commit();

 private:
  std::filesystem::path target_;
  std::string temp_path_;
  int fd_ = -1;
};

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_FILE_IO_H_
