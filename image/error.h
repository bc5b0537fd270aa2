// The one error type of the image maker: a single line for the user that
// names the file or argument at fault.
#ifndef LARVIX_IMAGE_ERROR_H_
#define LARVIX_IMAGE_ERROR_H_

#include <stdexcept>
#include <string>

namespace larvix::image {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "WHAT: REASON", the form of every message about a file.
inline Error FileError(const std::string& what, const std::string& reason) {
  return Error(what + ": " + reason);
}

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_ERROR_H_
