// Rebuilding the argument vector that the runtime receives.
#ifndef LARVIX_HOST_ARGV_REBUILD_H_
#define LARVIX_HOST_ARGV_REBUILD_H_

namespace larvix {

// Put where the runtime expects its main script, so that user arguments are
// never parsed as runtime options; the bootstrap script replaces it.
inline constexpr char kDummyEntrypoint[] = "RUR_DUMMY_ENTRYPOINT";
// The exact value of RUR_EXECPATH that asks for a plain runtime.
inline constexpr char kInvokeNodejs[] = "RUR_INVOKE_NODEJS";
// The exact value of RUR_EXECPATH with which the image maker builds a
// preloaded start-up state: the runtime takes its options as a plain one
// does, and the start-up script sets itself up for the state.
inline constexpr char kBuildPreloadedState[] = "RUR_BUILD_STATE";
// Spare entries beyond argc: the baked options and the marker.
inline constexpr int kSpareEntries = 64;

struct ArgumentVector {
  int count;
  char** entries;
};

// Stores the options of a baked option list from vector[1] on and returns
// the index of the first free entry (1 + the number of options).
int LoadBakedOptions(char** vector, const char* baked_list);

// The vector for the runtime: the invocation name, the baked options, the
// marker unless rur_execpath is exactly kInvokeNodejs or
// kBuildPreloadedState, then argv[1..].
// Every string is copied, end to end, into one block, because the runtime's
// process.title support treats that span as one writable area.  The vector
// and the block live until the process ends.
ArgumentVector RebuildArgumentVector(int argc, char** argv,
                                     const char* baked_list,
                                     const char* rur_execpath);

}  // namespace larvix

#endif  // LARVIX_HOST_ARGV_REBUILD_H_
