/*
 * Builds the argument array for the runtime in two steps: pointers are first gathered from argv,
 * the baked list and constants, then every string is copied into one block and the pointers are
 * turned to the copies. The array is allocated before the baked options are counted, so its size
 * rests on kSpareEntries covering the most that LoadBakedOptions can store plus the marker.
 */
#include "argv_rebuild.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "baked_options.h"

namespace larvix {

namespace {

// Without an invocation name (argc 0) the runtime still needs one.
constexpr char kFallbackName[] = "larvix";

bool AsksForPlainRuntime(const char* rur_execpath) {
  return rur_execpath != nullptr && (std::strcmp(rur_execpath, kInvokeNodejs) == 0 ||
                                     std::strcmp(rur_execpath, kBuildPreloadedState) == 0);
}

template <typename T>
T* AllocateOrDie(std::size_t count) {
  void* memory = std::calloc(count, sizeof(T));
  if (memory == nullptr) {
    static constexpr char kMessage[] = "larvix: out of memory at start-up\n";
    // Nothing else can be done before the runtime exists.
    (void)!std::fwrite(kMessage, 1, sizeof(kMessage) - 1, stderr);
    std::abort();
  }
  return static_cast<T*>(memory);
}

void CopyIntoOneBlock(char** entries, int count) {
  std::size_t total = 0;
  // The entries "a" and "bc" need 2 + 3 = 5 bytes, each NUL included.
  for (int i = 0; i < count; ++i) total += std::strlen(entries[i]) + 1;
  char* block = AllocateOrDie<char>(total);
  for (int i = 0; i < count; ++i) {
    std::size_t size = std::strlen(entries[i]) + 1;
    std::memcpy(block, entries[i], size);
    entries[i] = block;
    block += size;
  }
}

}  // namespace

int LoadBakedOptions(char** vector, const char* baked_list) {
  int next = 1;
  const char* option = baked_list;
  // next runs from 1 to 63 here, so at most 63 options are stored; with the marker they fill the
  // 64 spare entries exactly.
  while (*option != '\0' && next <= kMaxBakedOptions) {
    vector[next++] = const_cast<char*>(option);
    option += std::strlen(option) + 1;
  }
  return next;
}

ArgumentVector RebuildArgumentVector(int argc, char** argv,
                                     const char* baked_list,
                                     const char* rur_execpath) {
  // With argc 0 one slot is still counted, for the fallback name.
  const int incoming = argc > 0 ? argc : 1;
  char** entries = AllocateOrDie<char*>(incoming + kSpareEntries);
  entries[0] = (argc > 0 && argv[0] != nullptr) ? argv[0]
                                                : const_cast<char*>(kFallbackName);
  int count = LoadBakedOptions(entries, baked_list);
  if (!AsksForPlainRuntime(rur_execpath)) {
    entries[count++] = const_cast<char*>(kDummyEntrypoint);
  }
  for (int i = 1; i < argc; ++i) entries[count++] = argv[i];
  CopyIntoOneBlock(entries, count);
  return {count, entries};
}

}  // namespace larvix
