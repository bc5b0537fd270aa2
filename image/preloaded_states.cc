#include "preloaded_states.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <map>
#include <optional>
#include <set>

#include "error.h"
#include "file_io.h"
#include "preloaded_state_area.h"
#include "run_program.h"

namespace larvix::image {
namespace fs = std::filesystem;
using nlohmann::json;

// The analysis script's text, embedded at build time (preload_analysis.js).
extern const char kPreloadAnalysisScript[];

namespace {

constexpr int kAnalysisSeconds = 60;
constexpr int kStateSeconds = 120;

// Where the builder script and the state are handed over: paths that are
// the same in every build, so the state (which keeps the runtime's
// options and its main script's name) is the same for the same inputs.
constexpr int kBuilderFd = 3;
constexpr int kStateFd = 4;
constexpr int kConfigFd = 5;

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

struct Analysis {
  std::vector<std::string> preloadable;
  std::map<std::string, std::map<std::string, std::optional<std::string>>> conditions;
  std::map<std::string, std::uint64_t> sizes;
  std::map<std::string, std::vector<std::string>> globals;
  std::vector<LeftOutModule> left_out;
  std::string failure;
};

Analysis ReadAnalysis(const fs::path& file) {
  Analysis analysis;
  json value;
  try {
    value = json::parse(ReadWholeFile(file));
  } catch (const json::exception& e) {
    analysis.failure = "the analysis run wrote no readable verdicts";
    return analysis;
  }
  const json& modules = value.contains("modules") ? value["modules"] : json();
  if (!modules.is_array()) {
    analysis.failure = "the analysis run wrote no list of modules";
    return analysis;
  }
  for (const json& module : modules) {
    if (!module.is_object() || !module.value("file", json()).is_string()) continue;
    const std::string file = module["file"].get<std::string>();
    const json& bytes = module.value("bytes", json());
    if (bytes.is_number_unsigned()) analysis.sizes[file] = bytes.get<std::uint64_t>();
    if (module.value("preloadable", false)) {
      analysis.preloadable.push_back(file);
      if (module.contains("conditions") && module["conditions"].is_object()) {
        for (const auto& [name, value] : module["conditions"].items()) {
          analysis.conditions[file][name] =
              value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
        }
      }
      if (module.contains("globals") && module["globals"].is_array()) {
        for (const json& key : module["globals"]) {
          if (key.is_string()) analysis.globals[file].push_back(key.get<std::string>());
        }
      }
      continue;
    }
    LeftOutModule left{file, {}};
    if (module.contains("reasons") && module["reasons"].is_array()) {
      for (const json& reason : module["reasons"]) {
        if (reason.is_string()) left.reasons.push_back(reason.get<std::string>());
      }
    }
    analysis.left_out.push_back(std::move(left));
  }
  return analysis;
}

Analysis Analyse(const fs::path& draft, const fs::path& work_dir, const fs::path& script,
                 const std::string& entry, const std::string& number,
                 const std::vector<std::string>& analysis_args) {
  const fs::path out = work_dir / ("analysis-" + number + ".json");
  ProgramRun run;
  run.args = {draft.string(), script.string(), "--root", "/snapshot", "--out", out.string(),
              "--", entry};
  run.args.insert(run.args.end(), analysis_args.begin(), analysis_args.end());
  // A marked start of the draft runs the analysis script from the disk with
  // the snapshot mounted, as a packaged child runs the script it is given.
  // The state-building run gets the same environment (but for the mark,
  // which the start-up script takes out), so what a module read is what its
  // state holds.
  run.env = {"RUR_EXECPATH=" + draft.string()};
  run.stderr_file = work_dir / ("analysis-" + number + ".err");
  run.seconds = kAnalysisSeconds;
  const ProgramEnd end = RunProgram(run);
  std::error_code ec;
  if (!fs::exists(out, ec)) {
    Analysis failed;
    failed.failure = "the analysis run of " + entry + " ended (" +
                     DescribeEnd(end, run.seconds) + ") without its verdicts" +
                     (end.last_error_line.empty() ? "" : ": " + end.last_error_line);
    return failed;
  }
  return ReadAnalysis(out);
}

std::string BuildState(const fs::path& draft, const fs::path& work_dir,
                       const std::vector<std::string>& modules,
                       const std::map<std::string, std::vector<std::string>>& globals,
                       const std::vector<std::string>& compiled,
                       const std::optional<std::vector<std::string>>& runtime_modules,
                       std::string* failure) {
  const fs::path builder = work_dir / "state-builder.js";
  {
    AtomicOutputFile out(builder);
    out.Write("'use strict';\nprocess.rur.preloadModules(" + json(modules).dump() + ", " +
              json(globals).dump() + ", " + json(compiled).dump() + ");\n");
    out.Commit();
  }
  // The runtime's snapshot configuration: the builder, and the runtime
  // modules whose caches the state keeps (the ones its command's run
  // loaded; without that list, every one the state does not hold).
  const fs::path config = work_dir / "state-config.json";
  {
    json value = {{"builder", FdPath(kBuilderFd)}};
    if (runtime_modules) value["builtinCaches"] = *runtime_modules;
    AtomicOutputFile out(config);
    out.Write(value.dump() + "\n");
    out.Commit();
  }
  const fs::path state = work_dir / "state.blob";
  ProgramRun run;
  // Fixed seeds and a predictable engine make the same state from the same
  // inputs; a start from the state takes fresh seeds of its own.
  // Everything compiled before the builder script (the start-up script, the
  // runtime's own modules) is compiled whole, and no compiled function is
  // dropped before the state is saved: a start runs much of it, and
  // compiling it there would cost every start.
  run.args = {draft.string(), "--random-seed=1", "--hash-seed=1", "--predictable", "--no-lazy",
              "--no-flush-bytecode", "--snapshot-blob", FdPath(kStateFd),
              "--build-snapshot-config", FdPath(kConfigFd)};
  run.env = {"RUR_EXECPATH=RUR_BUILD_STATE"};
  run.read_fds = {{kBuilderFd, builder}, {kConfigFd, config}};
  run.write_fds = {{kStateFd, state}};
  run.stderr_file = work_dir / "state-builder.err";
  run.seconds = kStateSeconds;
  const ProgramEnd end = RunProgram(run);
  if (end.timed_out || end.signal != 0 || end.status != 0) {
    *failure = "the state-building run ended with " + DescribeEnd(end, run.seconds) +
               (end.last_error_line.empty() ? "" : ": " + end.last_error_line);
    return "";
  }
  std::string bytes = ReadWholeFile(state);
  if (bytes.empty()) *failure = "the state-building run wrote no state";
  return bytes;
}

}  // namespace

namespace {

// What the state holds compiled of the modules it may not preload: the
// snapshot's files that the loader compiles as CommonJS scripts.
bool CompiledAsScript(const LeftOutModule& module) {
  const std::string extension = fs::path(module.file).extension().string();
  return module.file.rfind("/snapshot/", 0) == 0 && extension != ".json" &&
         extension != ".node" && extension != ".mjs" &&
         std::find(module.reasons.begin(), module.reasons.end(), "is an ES module") ==
             module.reasons.end();
}

// What a plain run of the start's command loads: the runtime's modules
// (its analysis run loads more of them for its own instruments), and how
// many ES modules of the snapshot.
struct PlainRun {
  std::vector<std::string> runtime_modules;
  std::uint64_t es_modules = 0;
};

// Nothing when the run tells nothing.
std::optional<PlainRun> WhatAPlainRunLoads(
    const fs::path& draft, const fs::path& work_dir, const fs::path& script,
    const PreloadTarget& target, int number, const std::vector<std::string>& analysis_args) {
  const fs::path out = work_dir / ("runtime-modules-" + std::to_string(number) + ".json");
  ProgramRun run;
  run.args = {draft.string(), script.string(), "--root", "/snapshot", "--out", out.string(),
              "--runtime-modules", "--", target.script};
  run.args.insert(run.args.end(), analysis_args.begin(), analysis_args.end());
  run.env = {"RUR_EXECPATH=" + draft.string()};
  run.stderr_file = work_dir / ("runtime-modules-" + std::to_string(number) + ".err");
  run.seconds = kAnalysisSeconds;
  RunProgram(run);
  std::error_code ec;
  if (!fs::exists(out, ec)) return std::nullopt;
  try {
    const json value = json::parse(ReadWholeFile(out));
    PlainRun loaded;
    loaded.runtime_modules = value.at("runtimeModules").get<std::vector<std::string>>();
    loaded.es_modules = value.at("esModules").get<std::uint64_t>();
    return loaded;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// What a start through the launcher loads: the launcher's modules, then
// the command's, each module once, in that order.
void AddLaterAnalysis(Analysis& first, const Analysis& later) {
  std::set<std::string> seen(first.preloadable.begin(), first.preloadable.end());
  for (const LeftOutModule& module : first.left_out) seen.insert(module.file);
  for (const std::string& file : later.preloadable) {
    if (seen.insert(file).second) first.preloadable.push_back(file);
  }
  for (const LeftOutModule& module : later.left_out) {
    if (seen.insert(module.file).second) first.left_out.push_back(module);
  }
  first.conditions.insert(later.conditions.begin(), later.conditions.end());
  first.sizes.insert(later.sizes.begin(), later.sizes.end());
  first.globals.insert(later.globals.begin(), later.globals.end());
}

// The analyses of launchers' own loads, each made once for all the starts
// through it (launcher script -> analysis).
using LauncherAnalyses = std::map<std::string, Analysis>;

// The analysis of a start: of its launcher's own load (its --version, which
// loads the launcher's modules and hands nothing over), then of its
// command.
Analysis AnalyseStart(const fs::path& draft, const fs::path& work_dir, const fs::path& script,
                      const PreloadTarget& target, int number,
                      const std::vector<std::string>& analysis_args, LauncherAnalyses& launchers) {
  if (target.launcher.empty() || target.launcher == target.script) {
    return Analyse(draft, work_dir, script, target.script, std::to_string(number), analysis_args);
  }
  auto known = launchers.find(target.launcher);
  if (known == launchers.end()) {
    known = launchers
                .emplace(target.launcher, Analyse(draft, work_dir, script, target.launcher,
                                                  "launcher-" + std::to_string(launchers.size()),
                                                  {"--version"}))
                .first;
  }
  Analysis analysis = known->second;
  if (!analysis.failure.empty()) return analysis;
  const Analysis command =
      Analyse(draft, work_dir, script, target.script, std::to_string(number), analysis_args);
  if (!command.failure.empty()) return command;
  AddLaterAnalysis(analysis, command);
  return analysis;
}

PreloadedState MakeOneState(const fs::path& draft, const fs::path& work_dir,
                            const fs::path& script, const PreloadTarget& target, int number,
                            const std::vector<std::string>& analysis_args,
                            bool only_where_it_pays, LauncherAnalyses& launchers) {
  PreloadedState state;
  state.names = {target.name};
  const Analysis analysis =
      AnalyseStart(draft, work_dir, script, target, number, analysis_args, launchers);
  if (!analysis.failure.empty()) {
    state.failure = analysis.failure;
    return state;
  }
  state.modules = analysis.preloadable;
  state.left_out = analysis.left_out;
  for (const auto& [file, wanted] : analysis.conditions) {
    state.conditions.insert(wanted.begin(), wanted.end());
  }
  if (state.modules.empty()) {
    state.failure = "no module may be preloaded";
    return state;
  }
  std::uint64_t script_bytes = 0;
  for (const std::string& file : state.modules) {
    const auto size = analysis.sizes.find(file);
    if (size != analysis.sizes.end()) script_bytes += size->second;
  }
  if (only_where_it_pays && script_bytes < kScriptBytesThatPay) {
    state.failure = "its " + std::to_string(state.modules.size()) + " preloadable modules hold " +
                    std::to_string(script_bytes) + " bytes of script, too few to pay for a state";
    state.modules.clear();
    return state;
  }
  std::vector<std::string> compiled;
  for (const LeftOutModule& module : state.left_out) {
    if (CompiledAsScript(module)) compiled.push_back(module.file);
  }
  const std::optional<PlainRun> loaded =
      WhatAPlainRunLoads(draft, work_dir, script, target, number, analysis_args);
  // A start from a state compiles every ES module from its text (their
  // caches fit the runtime's own start-up state only), which costs more
  // than the state saves.
  if (only_where_it_pays && loaded && loaded->es_modules > 0) {
    state.failure = "its start loads " + std::to_string(loaded->es_modules) +
                    " ES modules, whose code caches a start from a state cannot take";
    state.modules.clear();
    return state;
  }
  std::optional<std::vector<std::string>> runtime_modules;
  if (loaded) runtime_modules = loaded->runtime_modules;
  state.bytes = BuildState(draft, work_dir, state.modules, analysis.globals, compiled,
                           runtime_modules, &state.failure);
  return state;
}

}  // namespace

std::vector<PreloadedState> MakePreloadedStates(const fs::path& draft, const fs::path& work_dir,
                                                const std::vector<PreloadTarget>& targets,
                                                const std::vector<std::string>& analysis_args,
                                                bool only_where_it_pays) {
  const fs::path script = work_dir / "preload-analysis.js";
  {
    AtomicOutputFile out(script);
    out.Write(kPreloadAnalysisScript);
    out.Commit();
  }
  std::vector<PreloadedState> states;
  LauncherAnalyses launchers;
  int number = 0;
  for (const PreloadTarget& target : targets) {
    states.push_back(MakeOneState(draft, work_dir, script, target, number++, analysis_args,
                                  only_where_it_pays, launchers));
  }
  return states;
}

std::string ElfBuildId(std::string_view image) {
  if (image.size() < sizeof(Elf64_Ehdr) || image.compare(0, 4, ELFMAG) != 0 ||
      image[EI_CLASS] != ELFCLASS64) {
    return "";
  }
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof(header));
  for (int i = 0; i < header.e_phnum; ++i) {
    const std::size_t at = header.e_phoff + static_cast<std::size_t>(i) * header.e_phentsize;
    if (at + sizeof(Elf64_Phdr) > image.size()) break;
    Elf64_Phdr program;
    std::memcpy(&program, image.data() + at, sizeof(program));
    if (program.p_type != PT_NOTE || program.p_offset + program.p_filesz > image.size()) continue;
    const std::string_view found = GnuBuildIdInNotes(
        reinterpret_cast<const unsigned char*>(image.data() + program.p_offset), program.p_filesz);
    if (!found.empty()) return std::string(found);
  }
  return "";
}

std::string PreloadedStateAreaBytes(std::string_view build_id,
                                    const std::vector<PreloadedState>& states,
                                    const std::vector<std::uint64_t>& offsets) {
  std::string area(kPreloadedStateAreaSize, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(area.data());
  if (build_id.size() > kBuildIdRoom || build_id.empty()) {
    throw Error("the runtime image has no build id that fits the preloaded-state table");
  }
  if (states.size() > kMaxStates) throw Error("too many preloaded states for the runtime's table");
  std::memcpy(bytes, kPreloadedStateStamp, sizeof(kPreloadedStateStamp));
  bytes[kBuildIdLengthAt] = static_cast<unsigned char>(build_id.size());
  std::memcpy(bytes + kBuildIdAt, build_id.data(), build_id.size());
  std::size_t names = 0;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const PreloadedState& state = states[i];
    unsigned char* record = bytes + kStatesAt + i * kStateRecordSize;
    const auto* data = reinterpret_cast<const unsigned char*>(state.bytes.data());
    WriteU64(record, offsets[i]);
    WriteU64(record + 8, state.bytes.size());
    WriteU64(record + 16, StateChecksum(data, state.bytes.size()));
    for (const std::string& name : state.names) {
      if (names == kMaxStateNames) throw Error("more than " + std::to_string(kMaxStateNames) +
                                               " commands with a preloaded start");
      if (name.size() >= kStateNameRoom - 1 || name.find('\0') != std::string::npos) {
        throw Error("--preload " + name + ": the name does not fit the runtime's table");
      }
      unsigned char* entry = bytes + kNamesAt + names * kStateNameRoom;
      std::memcpy(entry, name.data(), name.size());
      entry[kStateNameRoom - 1] = static_cast<unsigned char>(i);
      ++names;
    }
  }
  std::size_t at = kConditionsAt;
  for (std::size_t i = 0; i < states.size(); ++i) {
    for (const auto& [name, value] : states[i].conditions) {
      const std::size_t value_length = value ? value->size() : 0;
      if (name.size() > 255 || value_length > 255 ||
          at + 4 + name.size() + value_length + 1 > kPreloadedStateAreaSize) {
        throw Error("the environment variables the preloaded modules read do not fit the "
                    "runtime's table (" + name + ")");
      }
      bytes[at] = static_cast<unsigned char>(i);
      bytes[at + 1] = value ? 1 : 0;
      bytes[at + 2] = static_cast<unsigned char>(name.size());
      bytes[at + 3] = static_cast<unsigned char>(value_length);
      std::memcpy(bytes + at + 4, name.data(), name.size());
      if (value) std::memcpy(bytes + at + 4 + name.size(), value->data(), value_length);
      at += 4 + name.size() + value_length;
    }
  }
  bytes[at] = kEndOfConditions;
  bytes[kStateCountAt] = static_cast<unsigned char>(states.size());
  bytes[kNameCountAt] = static_cast<unsigned char>(names);
  return area;
}

}  // namespace larvix::image
