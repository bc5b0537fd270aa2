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
    } else if (TakeValue(args, i, "--warm-up", &value)) {
      options.warm_ups.push_back(value);
    } else if (TakeValue(args, i, "--function-caches", &value)) {
      options.function_runs.push_back(value);
    } else if (TakeValue(args, i, "--entrypoint", &value)) {
      options.entrypoint = value;
    } else if (TakeValue(args, i, "--bin", &value)) {
      options.bin = value;
    } else if (TakeValue(args, i, "--launcher", &value)) {
      options.launcher = value;
    } else if (arg == "--scan") {
      options.action = Options::Action::kScan;
      options.scan.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      if (options.scan.empty()) throw Error("--scan: name at least one script");
      return options;
    } else if (TakeValue(args, i, "--inspect", &value)) {
      options.action = Options::Action::kInspect;
      options.report_file = value;
    } else if (TakeValue(args, i, "--verify", &value)) {
      options.action = Options::Action::kVerify;
      options.report_file = value;
    } else {
      throw Error(arg + ": unknown argument (see --help)");
    }
  }
  if (options.action == Options::Action::kInspect || options.action == Options::Action::kVerify) {
    return options;
  }
  if (options.app.empty()) throw Error("--app is required (see --help)");
  const std::string root = std::string(format::kAppRoot) + "/";
  if (!options.entrypoint.empty() && options.entrypoint.compare(0, root.size(), root) != 0) {
    throw Error("--entrypoint " + options.entrypoint + ": must be a path under " + root);
  }
  if (!options.entrypoint.empty() && !options.bin.empty()) {
    throw Error("--bin " + options.bin + ": give either --bin or --entrypoint, not both");
  }
  if (options.bin.find('/') != std::string::npos || options.bin == "." || options.bin == "..") {
    throw Error("--bin " + options.bin + ": a command name, without a path");
  }
  return options;
}

std::string HelpText() {
  return R"(usage: larvix-image --app DIR [--bin NAME | --entrypoint SNAPSHOT_PATH]
                    [--output FILE] [--compress none|gzip|brotli]
                    [--bake OPTION]... [--warm-up ARGS]...
                    [--function-caches ARGS]... [--verbose]
                    [--runtime FILE] [--prelude DIR] [--launcher DIR]
       larvix-image --inspect FILE [--runtime FILE]
       larvix-image --verify FILE
       larvix-image --scan SCRIPT...
       larvix-image --help

Makes one executable of an npm command-line app: a runtime, the app's
folder with its installed node_modules as a read-only snapshot, and the
start-up script.  The executable needs neither the folder nor a runtime to
run.  Example, for a package whose bin names the command mdconv:

  cd ~/src/mdconv && npm ci              # the tree the lockfile pins
  cd ~/bin && larvix-image --app ~/src/mdconv
  ./mdconv README.md                     # runs bin's script from the snapshot
  larvix-image --app ~/src/mdconv --bin markdown-it --compress brotli
                                         # a dependency's command, smaller

What a start runs:
  one command in the package's bin: that command (the output is named
  after it, in the current folder); several: --bin NAME picks one, and
  without it the output is a multi-call executable named after the package:
  `NAME COMMAND ARG...`, or started under a command's name (a link made by
  `NAME --install DIR`), with --help, --list and --version; no bin: src/bin.js.

The folder is refused, with the command to run, when its package has
dependencies but no node_modules, or when node_modules does not match its
npm-shrinkwrap.json or package-lock.json.  An app holding native addons
(.node files) gets the runtime that can load them.  The output is written to
a temporary file beside FILE and renamed into place once complete, so a
failed or interrupted run leaves no half-written executable; a FILE that is
one of the build's inputs (the runtime, the start-up script, the manifest,
a stored file) or lies inside the app folder is refused.

  --app DIR          the application folder: package.json, src/, the
                     installed node_modules/ and the top-level files that
                     main, bin and files name are stored as /snapshot/larvix
  --bin NAME         the command to package: one of the package's bin, or
                     of its dependencies' (node_modules/.bin/NAME)
  --entrypoint PATH  the script a start runs, as a snapshot path
                     (/snapshot/larvix/...), in place of a command
  --output FILE      the executable to write (default: the command's name,
                     the script's without its extension for --entrypoint,
                     or the package's for a multi-call executable or src/bin.js)
  --compress MODE    none (default), gzip or brotli: every stripe is
                     compressed on its own, and index keys and links are
                     coded through a path-segment dictionary
  --bake OPTION      a runtime option stamped into the executable, in force
                     at every start (repeatable, at most 63); caches are made
                     with the same options.  The value is taken as it is:
                     --bake --stack-size=2000 or --bake=--stack-size=2000
  --warm-up ARGS     a run to make code caches from: the program runs from
                     the folder with ARGS (split at spaces) as the executable
                     would, and each script it loads gets the cache of what
                     that run compiled instead of every function of it
                     (repeatable; other scripts keep a cache of everything).
                     Its output is dropped and its exit status does not count:
                     --warm-up "lessc sample.less"
  --function-caches ARGS
                     a run, as for --warm-up, whose large functions made
                     from text by the Function constructor (32 KiB and up)
                     get code caches of what the run compiled of them; a
                     start that makes the same text again takes the function
                     from its cache.  The scripts keep their caches
                     (repeatable; --warm-up runs record such functions too):
                     --function-caches "uglifyjs --version"
  --verbose          also list the module requests that did not resolve
  --runtime FILE     the unstamped runtime image; it is also run, in its
                     plain mode, to resolve module names and to make the code
                     caches, so they fit this engine (default: the installed
                     larvix-runtime, or larvix-runtime-dyn for an app with
                     addons)
  --prelude DIR      the start-up script: DIR/sections.txt names the body's
                     files in order (lines starting with # are comments),
                     DIR/common.js is the common module (default: the
                     installed one)
  --launcher DIR     index.js and bin.js of the launcher that a multi-call
                     executable runs (default: the installed ones)
  --inspect FILE     print the stamped fields, the regions, the baked options
                     and one line per index entry (key, store kinds, stripe
                     lengths) of an executable, without running it; the baked
                     options of a stripped image are found through the
                     runtime it was made from, given as --runtime
  --verify FILE      check every stripe of an executable's payload, its
                     index, prelude, prelude code cache and runtime image
                     against the hashes stored when it was made; prints one
                     line per damaged part (the snapshot path of a file whose
                     stripe is damaged) and exits with 1, or says the file is
                     intact and exits with 0
  --scan SCRIPT...   print the literal requests the dependency walk would
                     follow from each script, one per line: the script, then
                     require, require.resolve, import or import(), then the
                     name as JSON; then "SCRIPT<tab>module syntax" when the
                     script holds syntax only an ES module may

The defaults of --runtime, --prelude and --launcher are found from where
this program lies: PREFIX/lib/larvix beside PREFIX/bin once installed
(make install), or the build and source folders of the build it came from.
)";
}

}  // namespace larvix::image
