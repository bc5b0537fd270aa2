// Room in the runtime image for the table of the image's preloaded start-up
// states: engine states saved after the start-up script's set-up and after
// loading a tool's preloadable modules.  The image maker appends the states
// to the executable and stamps this table; the host entry reads it before
// the engine starts, checks the chosen state and hands it to the runtime in
// place of its built-in one.
//
// Layout of a stamped area (integers little-endian):
//   [0, 8)        kPreloadedStateStamp
//   [8, 9)        length of the build id (at most kBuildIdRoom)
//   [9, 41)       GNU build id of the runtime image that made the states
//   [41, 42)      number of states (at most kMaxStates)
//   [42, 43)      number of names (at most kMaxStateNames)
//   [48, 240)     states: offset, size, checksum (three u64 each); the
//                 offset is from the start of the executable file
//   [256, 2304)   names: kStateNameRoom bytes each, the name NUL-padded in
//                 the first kStateNameRoom - 1 bytes, the state's index in
//                 the last; the empty name stands for every start
//   [2304, 4096)  the states' conditions on the environment, back to back:
//                 the state's index (u8), 1 when the variable must hold the
//                 value that follows or 0 when it must be unset (u8), the
//                 name's length (u8), the value's length (u8), the name,
//                 the value; an index of kEndOfConditions ends them
// An unstamped area is a NUL followed by kPreloadedStateAreaMarker and NULs.
#ifndef LARVIX_HOST_PRELOADED_STATE_AREA_H_
#define LARVIX_HOST_PRELOADED_STATE_AREA_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <elf.h>

namespace larvix {

inline constexpr std::size_t kPreloadedStateAreaSize = 4096;
inline constexpr char kPreloadedStateAreaMarker[] = "LARVIX PRELOADED STATE AREA";
inline constexpr char kPreloadedStateStamp[8] = {'L', 'X', 'S', 'T', 'A', 'T', 'E', '1'};

inline constexpr std::size_t kBuildIdLengthAt = 8;
inline constexpr std::size_t kBuildIdAt = 9;
inline constexpr std::size_t kBuildIdRoom = 32;
inline constexpr std::size_t kStateCountAt = 41;
inline constexpr std::size_t kNameCountAt = 42;
inline constexpr std::size_t kStatesAt = 48;
inline constexpr std::size_t kStateRecordSize = 24;
inline constexpr std::size_t kMaxStates = 8;
inline constexpr std::size_t kNamesAt = 256;
inline constexpr std::size_t kStateNameRoom = 64;
inline constexpr std::size_t kMaxStateNames = 32;
// States start on page boundaries, so the host maps each one as it lies.
inline constexpr std::size_t kStateAlignment = 4096;

inline constexpr std::size_t kConditionsAt = 2304;
inline constexpr unsigned char kEndOfConditions = 255;

static_assert(kStatesAt + kMaxStates * kStateRecordSize <= kNamesAt);
static_assert(kNamesAt + kMaxStateNames * kStateNameRoom <= kConditionsAt);
static_assert(kNamesAt + kMaxStateNames * kStateNameRoom <= kPreloadedStateAreaSize);

inline std::uint64_t ReadU64(const unsigned char* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

inline void WriteU64(unsigned char* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The state's checksum: a Fletcher sum of 64-bit words in four independent
// lanes (each lane a running sum and a sum of its sums), which a compiler
// turns into vector additions, so a start pays a fraction of an
// instruction per byte.  It finds damage (a changed byte, a cut or shifted
// state); it is no defence against someone who can rewrite the
// executable, who could change anything in it anyway.
inline std::uint64_t StateChecksum(const unsigned char* data, std::size_t size) {
  std::uint64_t sum[4] = {0, 0, 0, 0};
  std::uint64_t sum_of_sums[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    std::uint64_t word[4];
    std::memcpy(word, data + i, 32);
    for (int k = 0; k < 4; ++k) {
      sum[k] += word[k];
      sum_of_sums[k] += sum[k];
    }
  }
  std::uint64_t tail = 0;
  for (std::size_t j = i; j < size; ++j) tail = (tail << 8) | data[j];
  constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ull;
  std::uint64_t mixed = (size ^ tail) * kPrime;
  for (int k = 0; k < 4; ++k) {
    mixed = (mixed ^ sum[k]) * kPrime;
    mixed = (mixed ^ sum_of_sums[k] ^ (mixed >> 29)) * kPrime;
  }
  return mixed ^ (mixed >> 32);
}

// The GNU build id among the ELF notes of one note segment, empty when it
// holds none: the host reads its own image's, the image maker the
// runtime's it stamps the table for.
inline std::string_view GnuBuildIdInNotes(const unsigned char* notes, std::size_t size) {
  std::size_t at = 0;
  while (at + sizeof(Elf64_Nhdr) <= size) {
    Elf64_Nhdr note;
    std::memcpy(&note, notes + at, sizeof(note));
    const std::size_t name = at + sizeof(note);
    const std::size_t desc = name + ((note.n_namesz + 3) & ~std::size_t{3});
    if (desc > size || note.n_descsz > size - desc) break;
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes + name, "GNU", 4) == 0) {
      return std::string_view(reinterpret_cast<const char*>(notes + desc), note.n_descsz);
    }
    at = desc + ((note.n_descsz + 3) & ~std::size_t{3});
  }
  return {};
}

}  // namespace larvix

extern "C" {
extern const unsigned char larvix_preloaded_state_area[larvix::kPreloadedStateAreaSize];
// Read through this pointer, so the compiler cannot fold the unstamped
// contents into the code.
extern const unsigned char* volatile larvix_preloaded_states;
}

#endif  // LARVIX_HOST_PRELOADED_STATE_AREA_H_
