#include "plain_runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "error.h"
#include "file_io.h"
#include "helper_answer.h"
#include "interrupt_cleanup.h"

extern char** environ;

namespace larvix::image {
namespace fs = std::filesystem;
using nlohmann::json;

// The helper's text, embedded at build time (plain_runtime_helper.js).
extern const char kPlainRuntimeHelperScript[];

namespace {

// The child's ends of the two pipes, just after the standard streams. Both must stay below the
// floor that MoveHigh uses, or a dup2 target could again be another one's source.
constexpr int kChildRequestsFd = 3;
constexpr int kChildAnswersFd = 4;

std::string ErrnoText() { return std::strerror(errno); }

// A descriptor number above the ones the child gets, so that the dup2
// calls of the spawn never overwrite each other's source.
int MoveHigh(int fd) {
  // If answers[1] were descriptor 3, the dup2 of requests[0] onto 3 would destroy it before it was
  // copied. The close-on-exec flag keeps the high numbers out of the child, which gets only the
  // dup2 copies; a child holding the write end of its own request pipe would never see it end.
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
}

void WriteAll(int fd, std::string_view bytes, const std::string& what) {
  // A pipe may take only part of a long request, so the loop goes on with the rest. A signal that
  // arrives before anything is written only causes another try.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(what + ": the runtime helper stopped reading: " + ErrnoText());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string Dump(const json& value, const std::string& what) {
  try {
    // dump() throws on bytes that are not UTF-8, which Linux allows in file names. Without an
    // indent it writes a single line and escapes line breaks inside strings, as the line protocol
    // needs.
    return value.dump();
  } catch (const json::exception&) {
    throw Error(what + ": a file name is not valid UTF-8");
  }
}

}  // namespace

PlainRuntime::PlainRuntime(const fs::path& runtime,
                           const std::vector<std::string>& baked_options,
                           const fs::path& work_dir, Streams streams)
    : runtime_(runtime), work_dir_(work_dir) {
  const fs::path script = work_dir_ / "plain-runtime-helper.js";
  {
    AtomicOutputFile out(script);
    out.Write(kPlainRuntimeHelperScript);
    out.Commit();
  }
  int requests[2], answers[2];
  if (::pipe2(requests, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
    throw Error("cannot make pipes for the runtime helper: " + ErrnoText());
  }
  for (int* fd : {&requests[0], &requests[1], &answers[0], &answers[1]}) {
    *fd = MoveHigh(*fd);
  }

  // A fixed seed makes the engine's string hashes, which the code caches
  // carry, the same from run to run, so the same inputs give the same
  // image.  The engine leaves this one flag out of the flag hash that a
  // cache is checked against, so the caches still fit a normal start.
  std::vector<std::string> args = {runtime_.string(), "--random-seed=1"};
  args.insert(args.end(), baked_options.begin(), baked_options.end());
  // A warm-up run records the large functions it makes from text through
  // the runtime's internal store; its output goes nowhere, so the runtime's
  // notice about internal modules is not seen.
  if (streams == Streams::kNull) args.push_back("--expose-internals");
  args.push_back(script.string());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The plain mode, and nothing of the maker's environment: no NODE_OPTIONS,
  // NODE_PATH or home folder may change how modules resolve.
  std::string plain = "RUR_EXECPATH=RUR_INVOKE_NODEJS";
  char* envp[] = {plain.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, requests[0], kChildRequestsFd);
  posix_spawn_file_actions_adddup2(&actions, answers[1], kChildAnswersFd);
  if (streams == Streams::kNull) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
  } else {
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  }
  int rc = 0;
  interrupt_cleanup::RunUninterrupted([&] {
    rc = ::posix_spawn(&pid_, runtime_.c_str(), &actions, nullptr, argv.data(), envp);
    if (rc == 0) interrupt_cleanup::AddChild(pid_);
  });
  posix_spawn_file_actions_destroy(&actions);
  ::close(requests[0]);
  ::close(answers[1]);
  requests_fd_ = requests[1];
  answers_fd_ = answers[0];
  if (rc != 0) {
    pid_ = -1;
    throw FileError(runtime_.string(), std::string("cannot start the runtime: ") +
                                           std::strerror(rc));
  }
}

PlainRuntime::~PlainRuntime() {
  if (requests_fd_ >= 0) ::close(requests_fd_);
  if (answers_fd_ >= 0) ::close(answers_fd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    interrupt_cleanup::RemoveChild(pid_);
  }
}

std::string PlainRuntime::Exchange(const std::string& request_line) {
  ::signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, for the whole process, writing to a dead helper fails with EPIPE and
  // becomes an Error; by default the signal would kill the maker.
  WriteAll(requests_fd_, request_line + "\n", runtime_.string());
  char chunk[1 << 16];
  for (;;) {
    // One read may bring part of a line or more than one. After `{"a":1}`, a line break and
    // `{"b"`, the first object is returned and `{"b"` waits in pending_ for the next call.
    const std::size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    const ssize_t n = ::read(answers_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that the child closed its end, normally by exiting. Bytes of an unfinished line
    // are then dropped, because half an answer is of no use.
    if (n <= 0) {
      throw FileError(runtime_.string(),
                      "the runtime helper ended without an answer (its error is above)");
    }
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
}

namespace {

// The caches the helper wrote back to back into `output`, cut by the
// lengths it answered (null: none made, an empty cache).
std::vector<std::string> SplitCaches(const fs::path& output, const json& lengths,
                                     std::size_t expected, const HelperAnswer& reader) {
  const std::string caches = ReadWholeFile(output);
  std::vector<std::string> out;
  std::size_t offset = 0;
  for (const json& length : lengths) {
    if (length.is_null()) {
      out.emplace_back();
      continue;
    }
    const std::size_t n = reader.Length(length, "a cache's length");
    if (offset + n > caches.size()) {
      throw FileError(output.string(), "shorter than the caches the helper reported");
    }
    out.push_back(caches.substr(offset, n));
    offset += n;
  }
  if (out.size() != expected) reader.Refuse("it holds the wrong number of caches");
  return out;
}


// Writes the texts of `sources` end to end into `input` and answers the
// helper's items naming each: file name, offset, length and, for scripts,
// whether the module wrapper goes around it.
json WriteSourceItems(const fs::path& input, const std::vector<CacheSource>& sources,
                      bool with_wrap) {
  json items = json::array();
  AtomicOutputFile out(input);
  std::size_t offset = 0;
  for (const auto& source : sources) {
    out.Write(source.text);
    json item = {{"filename", source.filename}, {"offset", offset}, {"length", source.text.size()}};
    if (with_wrap) item["wrap"] = source.module_wrapped;
    items.push_back(std::move(item));
    offset += source.text.size();
  }
  out.Commit();
  return items;
}

}  // namespace

std::vector<Resolution> PlainRuntime::Resolve(
    const std::vector<ResolveRequest>& requests) {
  json items = json::array();
  for (const auto& r : requests) {
    items.push_back({{"from", r.from}, {"request", r.request}, {"asImport", r.as_import}});
  }
  const json request = {{"op", "resolve"}, {"items", items}};
  const HelperAnswer reader(runtime_.string(), "resolve");
  const json answer =
      reader.Parse(Exchange(Dump(request, "resolving module requests")), {"results"});
  const json& results = reader.List(answer, "results");
  if (results.size() != requests.size()) reader.Refuse("it holds the wrong number of results");
  std::vector<Resolution> out;
  for (const json& result : results) {
    Resolution resolution;
    if (result.is_object() && result.contains("file")) {
      reader.Fields(result, {"file", "pathCached"}, "a result");
      resolution.kind = Resolution::Kind::kFile;
      resolution.value = reader.Text(result, "file");
      resolution.path_cached = reader.Flag(result, "pathCached");
    } else if (result.is_object() && result.contains("builtin")) {
      reader.Fields(result, {"builtin"}, "a result");
      resolution.kind = Resolution::Kind::kBuiltin;
      resolution.value = reader.Text(result, "builtin");
    } else {
      reader.Fields(result, {"error"}, "a result");
      resolution.kind = Resolution::Kind::kFailed;
      resolution.value = reader.Text(result, "error");
    }
    out.push_back(std::move(resolution));
  }
  return out;
}

std::vector<std::string> PlainRuntime::MakeCaches(
    const std::vector<CacheSource>& sources, std::vector<std::string>* broken) {
  const fs::path input = work_dir_ / "cache-sources.bin";
  const fs::path output = work_dir_ / "caches.bin";
  const json items = WriteSourceItems(input, sources, /*with_wrap=*/true);
  const json request = {{"op", "caches"},
                        {"input", input.string()},
                        {"items", items},
                        {"output", output.string()}};
  const HelperAnswer reader(runtime_.string(), "caches");
  const json answer =
      reader.Parse(Exchange(Dump(request, "making code caches")), {"lengths", "broken"});
  std::vector<std::string> out =
      SplitCaches(output, reader.List(answer, "lengths"), sources.size(), reader);
  for (const json& item : reader.List(answer, "broken")) {
    reader.Fields(item, {"filename", "message"}, "a broken script");
    if (broken) broken->push_back(reader.Text(item, "filename") + ": " + reader.Text(item, "message"));
  }
  return out;
}

std::vector<std::string> PlainRuntime::MakeModuleCaches(const std::vector<CacheSource>& sources) {
  const fs::path input = work_dir_ / "module-sources.bin";
  const fs::path output = work_dir_ / "module-caches.bin";
  const json items = WriteSourceItems(input, sources, /*with_wrap=*/false);
  const json request = {{"op", "moduleCaches"},
                        {"input", input.string()},
                        {"items", items},
                        {"output", output.string()}};
  const HelperAnswer reader(runtime_.string(), "moduleCaches");
  const json answer =
      reader.Parse(Exchange(Dump(request, "making the code caches of ES modules")), {"lengths"});
  return SplitCaches(output, reader.List(answer, "lengths"), sources.size(), reader);
}

WarmRun PlainRuntime::WarmCaches(const std::vector<CacheSource>& sources,
                                 const std::vector<std::string>& disk_files,
                                 const std::string& entry,
                                 const std::vector<std::string>& args) {
  const fs::path input = work_dir_ / "warm-sources.bin";
  const fs::path output = work_dir_ / "warm-caches.bin";
  const fs::path functions_output = work_dir_ / "warm-functions.bin";
  json items = json::array();
  {
    AtomicOutputFile out(input);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      out.Write(sources[i].text);
      items.push_back({{"filename", sources[i].filename},
                       {"offset", offset},
                       {"length", sources[i].text.size()},
                       {"diskFile", disk_files.at(i)}});
      offset += sources[i].text.size();
    }
    out.Commit();
  }
  const json request = {{"op", "warm"},       {"input", input.string()},
                        {"items", items},     {"entry", entry},
                        {"args", args},       {"output", output.string()},
                        {"functionsOutput", functions_output.string()}};
  const HelperAnswer reader(runtime_.string(), "warm");
  const json answer = reader.Parse(Exchange(Dump(request, "warming up")), {"lengths", "functions"});
  WarmRun run;
  run.caches = SplitCaches(output, reader.List(answer, "lengths"), sources.size(), reader);
  const json& functions = reader.List(answer, "functions");
  json lengths = json::array();
  for (const json& function : functions) {
    lengths.push_back(reader.Fields(function, {"madeBy", "length"}, "a function").at("length"));
  }
  std::vector<std::string> records = SplitCaches(functions_output, lengths, lengths.size(), reader);
  for (std::size_t i = 0; i < records.size(); ++i) {
    run.functions.push_back({reader.Text(functions[i], "madeBy"), std::move(records[i])});
  }
  return run;
}

std::vector<std::string> PlainRuntime::RefusedCaches(
    const std::vector<CacheSource>& sources, const std::vector<std::string>& caches) {
  return RefusedBy("check", "checking code caches", "check", sources, caches, /*with_wrap=*/true);
}

std::vector<std::string> PlainRuntime::RefusedModuleCaches(
    const std::vector<CacheSource>& sources, const std::vector<std::string>& caches) {
  return RefusedBy("checkModules", "checking the code caches of ES modules", "check-module",
                   sources, caches, /*with_wrap=*/false);
}

std::vector<std::string> PlainRuntime::RefusedBy(const char* op, const char* doing,
                                                 const std::string& stem,
                                                 const std::vector<CacheSource>& sources,
                                                 const std::vector<std::string>& caches,
                                                 bool with_wrap) {
  const fs::path texts_file = work_dir_ / (stem + "-sources.bin");
  const fs::path caches_file = work_dir_ / (stem + "-caches.bin");
  json items = WriteSourceItems(texts_file, sources, with_wrap);
  AtomicOutputFile blobs(caches_file);
  std::size_t cache_at = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    blobs.Write(caches.at(i));
    items[i]["cacheOffset"] = cache_at;
    items[i]["cacheLength"] = caches[i].size();
    cache_at += caches[i].size();
  }
  blobs.Commit();
  const json request = {{"op", op},
                        {"input", texts_file.string()},
                        {"caches", caches_file.string()},
                        {"items", items}};
  const HelperAnswer reader(runtime_.string(), op);
  const json answer = reader.Parse(Exchange(Dump(request, doing)), {"rejected"});
  std::vector<std::string> rejected;
  for (const json& filename : reader.List(answer, "rejected")) {
    if (!filename.is_string()) reader.Refuse("a rejected cache is named by no file name");
    rejected.push_back(filename.get<std::string>());
  }
  return rejected;
}

void PlainRuntime::Finish() {
  ::close(requests_fd_);
  requests_fd_ = -1;
  int status = 0;
  const pid_t pid = pid_;
  pid_ = -1;
  const bool reaped = ::waitpid(pid, &status, 0) == pid;
  interrupt_cleanup::RemoveChild(pid);
  if (!reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw FileError(runtime_.string(), "the runtime helper did not exit cleanly");
  }
}

}  // namespace larvix::image
