#include "interrupt_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace larvix::image::interrupt_cleanup {
namespace fs = std::filesystem;
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct Registry {
  // Recursive: a step run uninterrupted may itself register or unregister.
  std::recursive_mutex lock;
  std::set<std::string> folders, files;
  std::set<pid_t> children;
};

Registry& registry() {
  static Registry* instance = new Registry;  // outlives static destruction
  return *instance;
}

int signal_pipe[2] = {-1, -1};

// The handler only passes the signal on; the watcher does the work, which
// is not safe inside a handler.
void PassOn(int signal_number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

// The main thread may still be writing into a folder while it is removed;
// it then fails to, so a few rounds empty it.
void RemoveFolderTree(const fs::path& folder) {
  for (int round = 0; round < 50; ++round) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ec && !fs::exists(fs::symlink_status(folder, ec))) return;
  }
}

[[noreturn]] void CleanUpAndEnd(int signal_number) {
  Registry& r = registry();
  r.lock.lock();  // held until the end: nothing registers or commits again
  for (const pid_t child : r.children) {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  for (const std::string& file : r.files) ::unlink(file.c_str());
  for (const std::string& folder : r.folders) RemoveFolderTree(folder);
  ::signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);
}

void Watch() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(signal_pipe[0], &byte, 1);
    if (n == 1) CleanUpAndEnd(byte);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

}  // namespace

void Install() {
  if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
  // The watcher takes no signal itself, so the handler always interrupts
  // another thread and never the one that must read the pipe.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::thread(Watch).detach();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  struct sigaction action {};
  action.sa_handler = PassOn;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kSignals) {
    // A signal the caller chose to ignore (nohup) stays ignored.
    struct sigaction previous_action {};
    ::sigaction(signal_number, nullptr, &previous_action);
    if (previous_action.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

void AddFolder(const fs::path& folder) {
  std::lock_guard<std::recursive_mutex> hold(registry().lock);
  registry().folders.insert(folder.string());
}
void RemoveFolder(const fs::path& folder) {
  std::lock_guard<std::recursive_mutex> hold(registry().lock);
  registry().folders.erase(folder.string());
}
void AddFile(const fs::path& file) {
  std::lock_guard<std::recursive_mutex> hold(registry().lock);
  registry().files.insert(file.string());
}
void RemoveFile(const fs::path& file) {
  std::lock_guard<std::recursive_mutex> hold(registry().lock);
  registry().files.erase(file.string());
}
void AddChild(pid_t pid) {
  std::lock_guard<std::recursive_mutex> hold(registry().lock);
  registry().children.insert(pid);
}
void RemoveChild(pid_t pid) {
  std::lock_guard<std::recursive_mutex> hold(registry().lock);
  registry().children.erase(pid);
}

void RunUninterrupted(const std::function<void()>& step) {
  std::lock_guard<std::recursive_mutex> hold(registry().lock);
  step();
}

}  // namespace larvix::image::interrupt_cleanup
