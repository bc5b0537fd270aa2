// Preloaded start-up states.  For the chosen commands, an analysis run of
// each in the image as drafted finds which of the modules it loads may be
// preloaded (preload_analysis.js: loading them neither observed nor changed
// anything that differs from one run to the next), and a state-building
// run of the draft loads exactly those, in their order, and saves the
// engine's state.  The host finds the states through a table stamped into
// the runtime image (host/preloaded_state_area.h lays it out).
#ifndef LARVIX_IMAGE_PRELOADED_STATES_H_
#define LARVIX_IMAGE_PRELOADED_STATES_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larvix::image {

// A start that gets the state: the name the host matches (a command, or ""
// for every start of a single-command image) and the snapshot path of the
// script it runs.
struct PreloadTarget {
  std::string name;
  std::string script;
  // The script a start runs first, when it is not `script`: the image's
  // launcher, which loads its own modules and then hands the start over.
  std::string launcher;
};

struct LeftOutModule {
  std::string file;
  std::vector<std::string> reasons;  // the first is what the summary names
};

// One state, for the commands it serves; no bytes when none could be made,
// and then `failure` says why.
struct PreloadedState {
  std::vector<std::string> names;
  // The environment variables its modules read while they loaded, with the
  // values they saw (nullopt: unset); a start takes the state only where
  // they are the same.
  std::map<std::string, std::optional<std::string>> conditions;
  std::vector<std::string> modules;  // preloaded, in load order
  std::vector<LeftOutModule> left_out;
  std::string bytes;
  std::string failure;
};

// One state for each of `targets`, made by running `draft` (the finished
// image but for its states) in `work_dir`.  The arguments each analysis run
// gives its command are `analysis_args`.  With `only_where_it_pays`,
// modules of less script text than kScriptBytesThatPay make no state (its
// failure says so).
std::vector<PreloadedState> MakePreloadedStates(const std::filesystem::path& draft,
                                                const std::filesystem::path& work_dir,
                                                const std::vector<PreloadTarget>& targets,
                                                const std::vector<std::string>& analysis_args,
                                                bool only_where_it_pays);

// A start from a state deserializes the state's whole heap, the runtime's
// own part of it included, and compiles every module the state does not
// hold from its text: below this much preloaded script text, loading the
// modules from their code caches costs a start less.
inline constexpr std::uint64_t kScriptBytesThatPay = 256 * 1024;

// The GNU build id of an ELF image, empty when it has none.
std::string ElfBuildId(std::string_view image);

// The table for `states`, placed at `offsets` of the executable, as the
// area's bytes; an Error when a name is too long or there are too many.
std::string PreloadedStateAreaBytes(std::string_view build_id,
                                    const std::vector<PreloadedState>& states,
                                    const std::vector<std::uint64_t>& offsets);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_PRELOADED_STATES_H_
