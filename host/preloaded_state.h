// Choosing and checking the preloaded start-up state a start runs from
// (the table is described in preloaded_state_area.h).
#ifndef LARVIX_HOST_PRELOADED_STATE_H_
#define LARVIX_HOST_PRELOADED_STATE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace larvix {

// The state index for a start, as the launcher picks its tool: the name the
// executable was started under (its base name), else the first argument,
// else the state stored for every start; -1 when the area names none of
// them or is unstamped.
int FindStateIndex(const unsigned char* area, const char* invoked_as,
                   const char* first_argument);

// Whether the environment, as `lookup` reads it (getenv), holds every
// condition of state `index`: a module of the state read those variables
// while it loaded, and a start with other values must load it itself.
bool ConditionsHold(const unsigned char* area, int index,
                    const char* (*lookup)(const char* name));

// One state's place in the executable, as the area records it.
struct StateRecord {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t checksum = 0;
};
StateRecord ReadStateRecord(const unsigned char* area, int index);

// Why a recorded state cannot be used, or the empty string when nothing
// is wrong with it: `file_size` is the executable's size, `state` its bytes
// (null when they could not be mapped), `build_id` the running runtime's
// own.  A file that ends before the state begins holds nothing of it, and
// gets the empty string too: what is missing is the rest of the image,
// which the start itself reports.
std::string StateRefusal(const unsigned char* area, const StateRecord& record,
                         std::uint64_t file_size, const unsigned char* state,
                         std::string_view build_id);

// Chooses this start's state, checks it and maps it: its bytes, empty when
// there is none, valid until ReleasePreloadedState (which the runtime calls
// once it has its own copy).  A marked start (a child of a packaged
// process, or a plain runtime) and a start with NODE_OPTIONS keep the
// built-in state.  A state that fails its checks is left out with one line
// on standard error.
std::string_view ChoosePreloadedState(int argc, char** argv, bool marked_start);
void ReleasePreloadedState();

}  // namespace larvix

namespace node {
// Defined by the runtime (src/node.cc): the state the next Start()
// deserializes in place of its built-in one.  `release` is called once the
// runtime has its own copy of the bytes, or has refused them (it then starts
// from the built-in state).
void UseStartupState(const char* data, std::size_t size, void (*release)());
}  // namespace node

#endif  // LARVIX_HOST_PRELOADED_STATE_H_
