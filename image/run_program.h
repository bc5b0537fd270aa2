// Running a program to its end, as the image maker runs the image it has
// drafted: with a given environment and nothing of the maker's own, its
// standard input and output on /dev/null, its standard error kept in a
// file, and a time limit.
#ifndef LARVIX_IMAGE_RUN_PROGRAM_H_
#define LARVIX_IMAGE_RUN_PROGRAM_H_

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace larvix::image {

struct ProgramRun {
  std::vector<std::string> args;  // args[0] is the program
  std::vector<std::string> env;   // NAME=VALUE, the whole environment
  // Files opened for the program on these descriptor numbers (3 and up):
  // read-only, or created for writing.
  std::vector<std::pair<int, std::filesystem::path>> read_fds;
  std::vector<std::pair<int, std::filesystem::path>> write_fds;
  std::filesystem::path stderr_file;
  int seconds = 120;
};

struct ProgramEnd {
  bool timed_out = false;
  int status = -1;       // the exit status, when it exited
  int signal = 0;        // the signal that ended it, when one did
  std::string last_error_line;  // the engine's fatal error, or else its last line of standard error
};

// An Error naming the program when it cannot be started.
ProgramEnd RunProgram(const ProgramRun& run);

// "exit status N", "signal N" or "no end within N s", for messages.
std::string DescribeEnd(const ProgramEnd& end, int seconds);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_RUN_PROGRAM_H_
