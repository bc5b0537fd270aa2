// What a build has on the disk and running until it ends (its work folder,
// temporary files, helper processes) is removed by the owners' destructors
// on success and on every error; an interrupt (SIGINT, SIGTERM, SIGHUP)
// runs no destructor, so the owners also register here, and a watcher
// thread removes what is registered before the process ends by the signal.
#ifndef LARVIX_IMAGE_INTERRUPT_CLEANUP_H_
#define LARVIX_IMAGE_INTERRUPT_CLEANUP_H_

#include <sys/types.h>

#include <filesystem>
#include <functional>

namespace larvix::image::interrupt_cleanup {

// Starts the watcher; before it, an interrupt ends the process at once (the
// build has made nothing yet).
void Install();

void AddFolder(const std::filesystem::path& folder);
void RemoveFolder(const std::filesystem::path& folder);
void AddFile(const std::filesystem::path& file);
void RemoveFile(const std::filesystem::path& file);
void AddChild(pid_t pid);
void RemoveChild(pid_t pid);

// Runs `step` so that an interrupt sees it either not begun or done: a file
// or process is made and registered at once, and a rename into place is
// never undone half-way by the watcher's removals.
void RunUninterrupted(const std::function<void()>& step);

}  // namespace larvix::image::interrupt_cleanup

#endif  // LARVIX_IMAGE_INTERRUPT_CLEANUP_H_
