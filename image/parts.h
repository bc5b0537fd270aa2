// Where the image maker finds the pieces it puts around an app (runtime
// images, start-up script, launcher scripts) when the command line does not
// name them: beside its own executable, in an installed tree or a build.
#ifndef LARVIX_IMAGE_PARTS_H_
#define LARVIX_IMAGE_PARTS_H_

#include <filesystem>
#include <optional>
#include <string>

namespace larvix::image {

struct Parts {
  std::filesystem::path runtime;          // the fully static runtime image
  std::filesystem::path dynamic_runtime;  // the glibc-dynamic one, for addons
  std::filesystem::path prelude;          // the start-up script's folder
  std::filesystem::path launcher;         // index.js and bin.js of the launcher
};

// The installed layout: EXE in PREFIX/bin, the parts in PREFIX/lib/larvix
// (larvix-runtime, larvix-runtime-dyn, prelude/, launcher/).
Parts InstalledParts(const std::filesystem::path& prefix);

// The parts for the image maker at `exe`: the installed layout when
// EXE/../../lib/larvix holds a prelude; else, when EXE lies in the image/
// folder of a CMake build of this project, that build's runtimes and the
// source tree's prelude/ and app/src/; else nullopt.
std::optional<Parts> LocateParts(const std::filesystem::path& exe);

// This process's executable as the kernel names it (links resolved).
std::filesystem::path OwnExecutable();

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_PARTS_H_
