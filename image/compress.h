// Per-stripe compression (gzip through zlib, Brotli through libbrotli).
#ifndef LARVIX_IMAGE_COMPRESS_H_
#define LARVIX_IMAGE_COMPRESS_H_

#include <string>
#include <string_view>
#include <vector>

#include "format.h"

namespace larvix::image {

// One stripe compressed as a whole stream; the bytes unchanged for kNone.
// The output depends on the input only (no time stamp, no name), so the
// same inputs always give the same image.
std::string CompressStripe(std::string_view bytes, format::Compression mode);

// The inverse, for the inspector and the tests.
std::string DecompressStripe(std::string_view bytes, format::Compression mode);

// Compresses every stripe, spreading the work over the machine's cores;
// the result is in the same order.
std::vector<std::string> CompressStripes(const std::vector<std::string>& stripes,
                                         format::Compression mode);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_COMPRESS_H_
