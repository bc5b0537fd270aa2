/*
 * Starts a program with posix_spawn, polls it until it ends or its time is up, and condenses the
 * outcome into a ProgramEnd that DescribeEnd puts into words. The child's standard error goes to a
 * file, which is read back after the wait so that ErrorLine can pick the one line worth reporting.
 * The child is registered with interrupt_cleanup right after the spawn and taken off again once
 * the waiting is over.
 */
#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "error.h"
#include "file_io.h"
#include "interrupt_cleanup.h"

namespace larvix::image {
namespace fs = std::filesystem;

namespace {

std::string LastLine(const std::string& text) {
  // Trailing newlines are skipped first: in "a\nb\n\n" the end is 2, the newline before it is at
  // 1, and the result is "b".
  std::size_t end = text.find_last_not_of("\n");
  if (end == std::string::npos) return "";
  const std::size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// What a run's error output says went wrong: the engine's fatal error
// ("# Fatal error in ...", then "# WHAT FAILED", then a native stack whose
// last line says nothing), or else its last line.
std::string ErrorLine(const std::string& text) {
  const std::size_t fatal = text.find("# Fatal error");
  if (fatal != std::string::npos) {
    std::size_t at = text.find('\n', fatal);
    // Here at is the newline before the line under test. Lines with only blanks after "# " are
    // passed over, and the first line without that prefix ends the search, leaving the answer to
    // LastLine.
    while (at != std::string::npos && text.compare(at + 1, 2, "# ") == 0) {
      const std::size_t end = text.find('\n', at + 1);
      const std::string line = text.substr(at + 3, end == std::string::npos ? end : end - at - 3);
      if (line.find_first_not_of(' ') != std::string::npos) return line;
      at = end;
    }
  }
  return LastLine(text);
}

}  // namespace

ProgramEnd RunProgram(const ProgramRun& run) {
  // argv and envp point into these copies, so the copies must stay unchanged until the spawn is
  // done.
  std::vector<std::string> args = run.args;
  std::vector<std::string> env = run.env;
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, run.stderr_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  for (const auto& [fd, file] : run.read_fds) {
    posix_spawn_file_actions_addopen(&actions, fd, file.c_str(), O_RDONLY, 0);
  }
  for (const auto& [fd, file] : run.write_fds) {
    posix_spawn_file_actions_addopen(&actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  int rc = 0;
  // Start and registration are one uninterrupted step, so that no interrupt falls between them
  // while the child runs unregistered.
  interrupt_cleanup::RunUninterrupted([&] {
    rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    if (rc == 0) interrupt_cleanup::AddChild(pid);
  });
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error code, so the message comes from rc and not from errno.
  if (rc != 0) throw FileError(args[0], std::string("cannot start it: ") + std::strerror(rc));

  ProgramEnd end;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.seconds);
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      end.timed_out = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  interrupt_cleanup::RemoveChild(pid);
  // After a timeout the status would show our own SIGKILL, so status and signal keep their
  // defaults.
  if (!end.timed_out) {
    if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  }
  std::error_code ec;
  if (fs::exists(run.stderr_file, ec)) end.last_error_line = ErrorLine(ReadWholeFile(run.stderr_file));
  return end;
}

std::string DescribeEnd(const ProgramEnd& end, int seconds) {
  if (end.timed_out) return "no end within " + std::to_string(seconds) + " s";
  if (end.signal != 0) return "signal " + std::to_string(end.signal);
  return "exit status " + std::to_string(end.status);
}

}  // namespace larvix::image
