// The output must not replace anything the build reads, nor land inside the
// application folder it stores.
#ifndef LARVIX_IMAGE_OUTPUT_CHECK_H_
#define LARVIX_IMAGE_OUTPUT_CHECK_H_

#include <filesystem>

#include "app_plan.h"
#include "tree.h"

namespace larvix::image {

// Throws an Error naming --output when it is one of the build's inputs (the
// runtime images, the start-up script's files, the launcher's scripts, the
// manifest, a command's script, any file of `tree`, the image maker itself)
// or lies inside the application folder.  Paths are compared as the file
// system resolves them (links and ".." followed), and an existing output is
// also compared by device and inode, which catches hard links.
void RefuseOutputAmongInputs(const AppPlan& plan, const Tree& tree,
                             const std::filesystem::path& image_maker);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_OUTPUT_CHECK_H_
