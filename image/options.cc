#include "options.h"

#include "error.h"

namespace larvix::image {
namespace {

format::Compression ParseCompression(const std::string& value) {
  if (value == "none") return format::Compression::kNone;
  if (value == "gzip") return format::Compression::kGzip;
  if (value == "brotli") return format::Compression::kBrotli;
  throw Error("--compress " + value + ": expected none, gzip or brotli");
}

// "--name=value" or "--name value"; the value is taken as it is, so that an
// option to bake may itself begin with "-".
bool TakeValue(const std::vector<std::string>& args, std::size_t& i,
               const std::string& name, std::string* value) {
  const std::string& arg = args[i];
  if (arg == name) {
    if (i + 1 >= args.size()) throw Error(name + ": a value is needed");
    *value = args[++i];
    return true;
  }
  if (arg.compare(0, name.size() + 1, name + "=") == 0) {
    *value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

Options ParseCommandLine(const std::vector<std::string>& args) {
  Options options;
  std::string value;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.action = Options::Action::kHelp;
      return options;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (TakeValue(args, i, "--runtime", &value)) {
      options.runtime = value;
    } else if (TakeValue(args, i, "--app", &value)) {
      options.app = value;
    } else if (TakeValue(args, i, "--prelude", &value)) {
      options.prelude = value;
    } else if (TakeValue(args, i, "--output", &value)) {
      options.output = value;
    } else if (TakeValue(args, i, "--compress", &value)) {
      options.compression = ParseCompression(value);
    } else if (TakeValue(args, i, "--bake", &value)) {
      options.baked_options.push_back(value);
    } else if (TakeValue(args, i, "--entrypoint", &value)) {
      options.entrypoint = value;
    } else if (arg == "--scan") {
      options.action = Options::Action::kScan;
      options.scan.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      if (options.scan.empty()) throw Error("--scan: name at least one script");
      return options;
    } else if (TakeValue(args, i, "--inspect", &value)) {
      options.action = Options::Action::kInspect;
      options.report_file = value;
    } else {
      throw Error(arg + ": unknown argument (see --help)");
    }
  }
  if (options.action == Options::Action::kInspect) return options;
  for (const auto& [name, path] :
       {std::pair<const char*, const std::filesystem::path*>{"--runtime", &options.runtime},
        {"--app", &options.app},
        {"--prelude", &options.prelude},
        {"--output", &options.output}}) {
    if (path->empty()) throw Error(std::string(name) + " is required (see --help)");
  }
  const std::string root = std::string(format::kAppRoot) + "/";
  if (options.entrypoint.compare(0, root.size(), root) != 0) {
    throw Error("--entrypoint " + options.entrypoint + ": must be a path under " + root);
  }
  return options;
}

std::string HelpText() {
  return R"(usage: larvix-image --runtime FILE --app DIR --prelude DIR --output FILE
                    [--compress none|gzip|brotli] [--bake OPTION]...
                    [--entrypoint SNAPSHOT_PATH] [--verbose]
       larvix-image --inspect FILE [--runtime FILE]
       larvix-image --scan SCRIPT...
       larvix-image --help

Makes one executable from a runtime image and an application folder: the
runtime image, then the payload (the stored files, folder listings, stat
records and code caches), then the prelude (the start-up script with the
snapshot's index), with the positions of the last two stamped into the
runtime.  The output is written to a temporary file beside FILE and renamed
into place once complete, so a failed run leaves no half-written executable.

  --runtime FILE     the unstamped runtime image (build/larvix-runtime); it
                     is also run, in its plain mode, to resolve module names
                     and to make the code caches, so they fit this engine
  --app DIR          the application folder: package.json, src/ and the
                     installed node_modules/ are stored as /snapshot/larvix
  --prelude DIR      the start-up script: DIR/sections.txt names the body's
                     files in order (lines starting with # are comments),
                     DIR/common.js is the common module
  --output FILE      the executable to write
  --compress MODE    none (default), gzip or brotli: every stripe is
                     compressed on its own, and index keys and links are
                     coded through a path-segment dictionary
  --bake OPTION      a runtime option stamped into the executable, in force
                     at every start (repeatable, at most 63); caches are made
                     with the same options.  The value is taken as it is:
                     --bake --stack-size=2000 or --bake=--stack-size=2000
  --entrypoint PATH  the script a user start runs
                     (default /snapshot/larvix/src/bin.js); the dependency
                     walk that picks the cached scripts starts there
  --verbose          also list the module requests that did not resolve
  --inspect FILE     print the stamped fields, the regions, the baked options
                     and one line per index entry (key, store kinds, stripe
                     lengths) of an executable, without running it; the baked
                     options of a stripped image are found through the
                     runtime it was made from, given as --runtime
  --scan SCRIPT...   print the literal requests the dependency walk would
                     follow from each script, one per line: the script, then
                     require, require.resolve, import or import(), then the
                     name as JSON; then "SCRIPT<tab>module syntax" when the
                     script holds syntax only an ES module may
)";
}

}  // namespace larvix::image
