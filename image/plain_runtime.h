// The runtime being packaged, run in its plain mode as a helper of the image
// maker: it resolves module requests with the runtime's own loader and makes
// the code caches with the runtime's own engine, so both match what the
// packaged program will do.  One helper process serves the whole build.
#ifndef LARVIX_IMAGE_PLAIN_RUNTIME_H_
#define LARVIX_IMAGE_PLAIN_RUNTIME_H_

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace larvix::image {

// How a request resolved: a file on disk, a built-in module, or not at all.
struct Resolution {
  enum class Kind { kFile, kBuiltin, kFailed } kind = Kind::kFailed;
  std::string value;  // the file, the built-in's name, or the error code
  // For a file: the runtime's path cache keeps this answer (it does not for
  // a name resolved through a package's "exports" or "imports").
  bool path_cached = false;
};

struct ResolveRequest {
  std::string from;     // a script's path, or a folder's path with a final "/"
  std::string request;  // as written in the require call or import
  // Resolved as the ES module loader resolves an import from `from`: by
  // URL, with the import conditions and no guessing of file names.
  bool as_import = false;
};

// A script to cache: its stored text and the file name to compile it under.
// A module's text is compiled inside the module wrapper, as the module hooks
// compile it; the start-up script is compiled as it is.
struct CacheSource {
  std::string filename;
  std::string text;
  bool module_wrapped = true;
};

// A large function that a warm-up run made from text with the Function
// constructor: the snapshot script whose code made it, and the runtime's
// record of the function's code cache.
struct FunctionCache {
  std::string made_by;
  std::string record;
};

// What a warm-up run gives: per source its cache made from what the run
// compiled (empty: the run did not load it), and the run's large functions.
struct WarmRun {
  std::vector<std::string> caches;
  std::vector<FunctionCache> functions;
};

class PlainRuntime {
 public:
  // Starts `runtime` with the baked options ahead of the helper script,
  // which goes into `work_dir`.  A helper for a warm-up run has its standard
  // input and output on /dev/null: the program's output is not the maker's,
  // and what the program sees of them is the same on every build.  Such a
  // helper can reach the runtime's internals (the runtime's notice about
  // them goes nowhere), as the requests about ES module caches need; a
  // helper that resolves must not, or internal names would resolve.
  enum class Streams { kShared, kNull };
  PlainRuntime(const std::filesystem::path& runtime,
               const std::vector<std::string>& baked_options,
               const std::filesystem::path& work_dir, Streams streams = Streams::kShared);
  ~PlainRuntime();
  PlainRuntime(const PlainRuntime&) = delete;
  PlainRuntime& operator=(const PlainRuntime&) = delete;

  std::vector<Resolution> Resolve(const std::vector<ResolveRequest>& requests);
  // The code caches of the texts, in the same order.  A module text that
  // does not compile gets an empty cache, and "filename: message" in
  // `broken` when that is given.
  std::vector<std::string> MakeCaches(const std::vector<CacheSource>& sources,
                                      std::vector<std::string>* broken = nullptr);

  // The scripts whose caches this engine refuses when they are compiled the
  // way the module hooks compile them; `caches` pairs with `sources`.
  std::vector<std::string> RefusedCaches(const std::vector<CacheSource>& sources,
                                         const std::vector<std::string>& caches);

  // The code caches of ES modules (each source's filename is its path in
  // the snapshot), made before they are linked with every function
  // compiled; an empty one for a text that does not compile as a module.
  // Needs a helper started with Streams::kNull.
  std::vector<std::string> MakeModuleCaches(const std::vector<CacheSource>& sources);

  // The ES modules whose caches this engine refuses when the runtime's ES
  // module loader compiles them with the cache.  Needs Streams::kNull.
  std::vector<std::string> RefusedModuleCaches(const std::vector<CacheSource>& sources,
                                               const std::vector<std::string>& caches);

  // Runs the program from the disk tree, `entry` with `args`, every source
  // compiled from its stored text (`disk_files` pairs with `sources`).  A
  // helper serves no request after this, and must have been started with
  // Streams::kNull.
  WarmRun WarmCaches(const std::vector<CacheSource>& sources,
                                      const std::vector<std::string>& disk_files,
                                      const std::string& entry,
                                      const std::vector<std::string>& args);

  // Ends the helper and checks that it exited cleanly.
  void Finish();

 private:
  std::string Exchange(const std::string& request_line);
  // The files whose caches the helper's request `op` finds refused.
  std::vector<std::string> RefusedBy(const char* op, const char* doing, const std::string& stem,
                                     const std::vector<CacheSource>& sources,
                                     const std::vector<std::string>& caches, bool with_wrap);

  std::filesystem::path runtime_;
  std::filesystem::path work_dir_;
  pid_t pid_ = -1;
  int requests_fd_ = -1;
  int answers_fd_ = -1;
  std::string pending_;
};

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_PLAIN_RUNTIME_H_
