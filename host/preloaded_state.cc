/*
 * Picks a saved start-up state from the table stamped into the executable and maps its bytes from
 * the running file. ChoosePreloadedState drives the rest: the index comes from FindStateIndex, the
 * environment is tested by ConditionsHold, and the recorded range is mapped before StateRefusal
 * judges it. On success the mapping is remembered in two file-level variables, which
 * ReleasePreloadedState uses to unmap it. Every failure gives an empty view, so the start goes on
 * without a saved state.
 */
#include "preloaded_state.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "preloaded_state_area.h"

namespace larvix {

namespace {

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

bool AreaStamped(const unsigned char* area) {
  return std::memcmp(area, kPreloadedStateStamp, sizeof(kPreloadedStateStamp)) == 0;
}

int NamedState(const unsigned char* area, const char* name) {
  const int names = area[kNameCountAt];
  const int states = area[kStateCountAt];
  // Only the first `names` entries are searched, so unused NUL-filled room is not taken for the
  // empty name.
  for (int i = 0; i < names && i < static_cast<int>(kMaxStateNames); ++i) {
    const unsigned char* entry = area + kNamesAt + i * kStateNameRoom;
    const char* stored = reinterpret_cast<const char*>(entry);
    // The stored name may fill all 63 bytes without a NUL, hence the bounded calls. Comparing
    // lengths too keeps a longer name from matching on its first 63 bytes.
    if (strnlen(stored, kStateNameRoom - 1) == std::strlen(name) &&
        std::strncmp(stored, name, kStateNameRoom - 1) == 0) {
      const int index = entry[kStateNameRoom - 1];
      // An index past the recorded states counts as no match, so ReadStateRecord is not given it.
      return index < states ? index : -1;
    }
  }
  return -1;
}

// The running image's GNU build id, found through its program headers.
std::string OwnBuildId() {
  std::string id;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) -> int {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type != PT_NOTE) continue;
          // Program headers hold addresses as linked; adding dlpi_addr gives where the segment
          // lies in memory.
          const std::string_view found = GnuBuildIdInNotes(
              reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr), header.p_memsz);
          if (!found.empty()) {
            static_cast<std::string*>(out)->assign(found);
            break;
          }
        }
        return 1;  // only the executable itself, the first object listed
      },
      &id);
  return id;
}

void* mapped_at = nullptr;
std::size_t mapped_size = 0;

}  // namespace

int FindStateIndex(const unsigned char* area, const char* invoked_as,
                   const char* first_argument) {
  if (!AreaStamped(area)) return -1;
  if (invoked_as != nullptr) {
    const char* name = BaseName(invoked_as);
    // An empty name would match the entry for every start here and keep the first argument from
    // being tried.
    if (*name != '\0') {
      const int index = NamedState(area, name);
      if (index >= 0) return index;
    }
  }
  if (first_argument != nullptr && *first_argument != '\0') {
    const int index = NamedState(area, first_argument);
    if (index >= 0) return index;
  }
  return NamedState(area, "");
}

bool ConditionsHold(const unsigned char* area, int index,
                    const char* (*lookup)(const char* name)) {
  std::size_t at = kConditionsAt;
  while (at + 4 <= kPreloadedStateAreaSize && area[at] != kEndOfConditions) {
    const int state = area[at];
    const bool has_value = area[at + 1] != 0;
    const std::size_t name_length = area[at + 2], value_length = area[at + 3];
    const std::size_t next = at + 4 + name_length + value_length;
    // A record that runs past the area makes the answer false, so the name and value are read only
    // within bounds.
    if (next > kPreloadedStateAreaSize) return false;
    if (state == index) {
      const std::string name(reinterpret_cast<const char*>(area + at + 4), name_length);
      const char* value = lookup(name.c_str());
      // A variable set to the empty string still counts as set, so it fails a must-be-unset
      // condition.
      if (!has_value && value != nullptr) return false;
      if (has_value && (value == nullptr || std::strlen(value) != value_length ||
                        std::memcmp(value, area + at + 4 + name_length, value_length) != 0)) {
        return false;
      }
    }
    at = next;
  }
  return true;
}

StateRecord ReadStateRecord(const unsigned char* area, int index) {
  const unsigned char* at = area + kStatesAt + index * kStateRecordSize;
  return {ReadU64(at), ReadU64(at + 8), ReadU64(at + 16)};
}

std::string StateRefusal(const unsigned char* area, const StateRecord& record,
                         std::uint64_t file_size, const unsigned char* state,
                         std::string_view build_id) {
  const std::size_t id_length = area[kBuildIdLengthAt];
  if (id_length > kBuildIdRoom || id_length != build_id.size() ||
      std::memcmp(area + kBuildIdAt, build_id.data(), id_length) != 0) {
    return "was made by another runtime build";
  }
  if (record.offset >= file_size) {
    // Cut before the state begins: what is damaged is the rest of the
    // image, which the start itself reports.
    return "";
  }
  // The offset is below file_size here, so the subtraction cannot wrap. With a file of 10000
  // bytes, offset 8192 and size 4096, 4096 > 1808, and the message names bytes 10000 and 12288.
  if (record.size > file_size - record.offset) {
    return "is cut short (the file ends at byte " + std::to_string(file_size) +
           ", the state at byte " + std::to_string(record.offset + record.size) + ")";
  }
  if (state == nullptr) return "cannot be read";
  if (StateChecksum(state, record.size) != record.checksum) return "is damaged (its checksum differs)";
  return "";
}

std::string_view ChoosePreloadedState(int argc, char** argv, bool marked_start) {
  if (marked_start) return {};
  const char* node_options = std::getenv("NODE_OPTIONS");
  if (node_options != nullptr && *node_options != '\0') return {};
  const unsigned char* area = larvix_preloaded_states;
  const int index = FindStateIndex(area, argc > 0 ? argv[0] : nullptr, argc > 1 ? argv[1] : nullptr);
  if (index < 0 || !ConditionsHold(area, index, [](const char* name) -> const char* { return std::getenv(name); })) {
    return {};
  }
  const StateRecord record = ReadStateRecord(area, index);

  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  struct stat file {};
  if (fd < 0 || fstat(fd, &file) != 0) {
    if (fd >= 0) close(fd);
    return {};
  }
  const auto file_size = static_cast<std::uint64_t>(file.st_size);
  void* map = MAP_FAILED;
  // mmap rejects a zero length and an offset off a page boundary. A record that fails here leaves
  // state null, and StateRefusal finds the reason.
  const bool fits = record.offset <= file_size && record.size <= file_size - record.offset &&
                    record.size > 0 && record.offset % kStateAlignment == 0;
  if (fits) {
    map = mmap(nullptr, record.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd,
               static_cast<off_t>(record.offset));
  }
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  const auto* state = map == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(map);
  const std::string refusal = StateRefusal(area, record, file_size, state, OwnBuildId());
  // Reached when the file ends before the state begins: nothing is mapped, and the start goes on
  // without a message.
  if (state == nullptr && refusal.empty()) return {};
  if (!refusal.empty()) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    // readlink adds no NUL, and its failure gives -1, which becomes an empty path.
    self[length > 0 ? length : 0] = '\0';
    std::fprintf(stderr, "%s: the preloaded start-up state in %s %s; starting without it\n",
                 BaseName(argc > 0 && argv[0] != nullptr ? argv[0] : "larvix"), self,
                 refusal.c_str());
    if (state != nullptr) munmap(map, record.size);
    return {};
  }
  mapped_at = map;
  mapped_size = record.size;
  return std::string_view(static_cast<const char*>(map), record.size);
}

void ReleasePreloadedState() {
  if (mapped_at != nullptr) munmap(mapped_at, mapped_size);
  // Clearing both afterwards makes a second call do nothing.
  mapped_at = nullptr;
  mapped_size = 0;
}

}  // namespace larvix
