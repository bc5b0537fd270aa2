// Reading a finished executable back without running it.
#ifndef LARVIX_IMAGE_IMAGE_REPORT_H_
#define LARVIX_IMAGE_IMAGE_REPORT_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larvix::image {

// The baked options of a stamped runtime image, found through the area's
// symbol in the ELF symbol table (a stamped area has lost its marker);
// nullopt when the image has no symbol table.
std::optional<std::vector<std::string>> BakedOptionsFromSymbols(std::string_view image);

// The inspector's report: fields, regions, baked options, the five values
// and one line per index entry.  The baked option area of a stripped image
// is found through `runtime`, the unstamped runtime it was made from, when
// one is given (empty path: none).  Throws an Error naming the file when it
// is no stamped image.
std::string DescribeImage(const std::filesystem::path& file,
                         const std::filesystem::path& runtime);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_IMAGE_REPORT_H_
