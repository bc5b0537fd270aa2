// The shape of a script's lines, kept for a script stored without its text
// (--no-source), so that positions in it still read as lines and columns.
#ifndef LARVIX_IMAGE_LINE_SHAPE_H_
#define LARVIX_IMAGE_LINE_SHAPE_H_

#include <string>
#include <string_view>

namespace larvix::image {

// The code-cache stripe of a script stored without its text: the line
// shape of `text` (UTF-8) as format.h lays it out, then `cache`.
std::string SourcelessCacheStripe(std::string_view text, std::string_view cache);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_LINE_SHAPE_H_
