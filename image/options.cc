/*
 * Turns the command line, and for a build also the "larvix" object of the app's package.json, into
 * one Options value. Both sources go through the kOptions table, whose rows tie a flag and a key
 * to the kind of value and the function that stores it. ParseCommandLine splits the arguments into
 * Given pairs and applies them to a scratch Options to learn the action and the app folder. For a
 * build it then starts afresh, applies the manifest's settings, lays the same pairs over them and
 * checks the combined result.
 */
#include "options.h"

#include <algorithm>

#include "error.h"
#include "file_io.h"

namespace larvix::image {
namespace {

// A value a setting does not take; the caller names the setting.
struct BadValue {
  // The type has no base class, so the handlers in main would not catch it. Setters must therefore
  // be run through Set, which turns it into an Error.
  std::string why;
};

// The match is exact and case-sensitive, so "GZIP" is refused. It runs inside a setter, which does
// not know whether a flag or a manifest key supplied the value, and so it throws BadValue and
// leaves the naming to Set.
format::Compression ParseCompression(const std::string& value) {
  if (value == "none") return format::Compression::kNone;
  if (value == "gzip") return format::Compression::kGzip;
  if (value == "brotli") return format::Compression::kBrotli;
  throw BadValue{"expected none, gzip or brotli"};
}

// Governs how many arguments ReadArguments takes, which JSON type ApplyManifestSettings accepts
// and how often the setter runs. A new kind has to be handled in both of them and in KindWanted.
enum class Kind {
  kSwitch,  // no value; true or false in package.json
  kValue,   // one value; a string in package.json
  kList,    // repeatable; an array of strings in package.json
  kRest,    // takes every argument after it
};

// The setter is a plain function pointer, to which a lambda without captures converts, so what it
// works on comes in through its two arguments. A kValue setter overwrites and a kList setter
// appends; that difference alone makes a later source replace values but extend lists.
struct OptionRow {
  const char* flag;
  const char* key;  // in package.json's "larvix" field; nullptr: command line only
  Kind kind;
  void (*set)(Options&, const std::string&);  // a switch gets "true" or "false"
};

// Every setting, once: the command line and the "larvix" field both read it.
const OptionRow kOptions[] = {
    {"--help", nullptr, Kind::kSwitch, [](Options& o, const std::string&) { o.action = Options::Action::kHelp; }},
    {"--verbose", nullptr, Kind::kSwitch, [](Options& o, const std::string& v) { o.verbose = v == "true"; }},
    {"--runtime", nullptr, Kind::kValue, [](Options& o, const std::string& v) { o.runtime = v; }},
    {"--app", nullptr, Kind::kValue, [](Options& o, const std::string& v) { o.app = v; }},
    {"--prelude", nullptr, Kind::kValue, [](Options& o, const std::string& v) { o.prelude = v; }},
    {"--launcher", nullptr, Kind::kValue, [](Options& o, const std::string& v) { o.launcher = v; }},
    {"--output", "output", Kind::kValue, [](Options& o, const std::string& v) { o.output = v; }},
    {"--compress", "compress", Kind::kValue,
     [](Options& o, const std::string& v) { o.compression = ParseCompression(v); }},
    {"--bin", "bin", Kind::kValue, [](Options& o, const std::string& v) { o.bin = v; }},
    {"--entrypoint", "entrypoint", Kind::kValue, [](Options& o, const std::string& v) { o.entrypoint = v; }},
    {"--bake", "bake", Kind::kList, [](Options& o, const std::string& v) { o.baked_options.push_back(v); }},
    {"--warm-up", "warmUp", Kind::kList, [](Options& o, const std::string& v) { o.warm_ups.push_back(v); }},
    {"--function-caches", "functionCaches", Kind::kList,
     [](Options& o, const std::string& v) { o.function_runs.push_back(v); }},
    {"--include", "include", Kind::kList,
     [](Options& o, const std::string& v) { o.contents.rules.push_back({true, v}); }},
    {"--exclude", "exclude", Kind::kList,
     [](Options& o, const std::string& v) { o.contents.rules.push_back({false, v}); }},
    {"--include-dev", "includeDev", Kind::kSwitch,
     [](Options& o, const std::string& v) { o.contents.include_dev = v == "true"; }},
    {"--no-source", "noSource", Kind::kSwitch,
     [](Options& o, const std::string& v) { o.no_source = v == "true"; }},
    {"--no-preload", "noPreload", Kind::kSwitch,
     [](Options& o, const std::string& v) { o.preload = v != "true"; }},
    {"--preload", "preload", Kind::kList,
     [](Options& o, const std::string& v) { o.preload_commands.push_back(v); }},
    {"--inspect", nullptr, Kind::kValue, [](Options& o, const std::string& v) {
       // The action is a single field, so of several action flags the last one applied decides:
       // --inspect a --verify b verifies b.
       o.action = Options::Action::kInspect;
       o.report_file = v;
     }},
    {"--verify", nullptr, Kind::kValue, [](Options& o, const std::string& v) {
       o.action = Options::Action::kVerify;
       o.report_file = v;
     }},
    {"--scan", nullptr, Kind::kRest, [](Options& o, const std::string& v) {
       // Runs once for each script, because ReadArguments makes one Given per name; setting the
       // action again changes nothing.
       o.action = Options::Action::kScan;
       o.scan.push_back(v);
     }},
};

// Cuts at the first '=' only: --bake=--stack-size=2000 gives the flag --bake and the value
// --stack-size=2000. The outputs are written even when no row matches, so the caller has to test
// the returned pointer.
const OptionRow* FindFlag(const std::string& arg, std::string* inline_value, bool* has_inline) {
  const std::string flag = arg == "-h" ? "--help" : arg.substr(0, arg.find('='));
  *has_inline = arg.find('=') != std::string::npos;
  if (*has_inline) *inline_value = arg.substr(arg.find('=') + 1);
  for (const OptionRow& row : kOptions) {
    if (flag == row.flag) return &row;
  }
  return nullptr;
}

// The text in `named` heads the message and shows the setting as the user gave it, for example
// "--compress zip: expected none, gzip or brotli". For a manifest setting it holds the file, the
// key and the value.
void Set(const OptionRow& row, Options& options, const std::string& value,
         const std::string& named) {
  try {
    row.set(options, value);
  } catch (const BadValue& bad) {
    throw Error(named + ": " + bad.why);
  }
}

// One setting as the command line gave it.
struct Given {
  // Points into kOptions, which lasts as long as the program, so a Given can be kept and applied
  // more than once.
  const OptionRow* row;
  std::string value;
};

// "--name=value" or "--name value"; the value is taken as it is, so that an
// option to bake may itself begin with "-".
std::vector<Given> ReadArguments(const std::vector<std::string>& args) {
  std::vector<Given> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string value;
    bool has_inline = false;
    const OptionRow* row = FindFlag(args[i], &value, &has_inline);
    if (!row) throw Error(args[i] + ": unknown argument (see --help)");
    switch (row->kind) {
      case Kind::kSwitch:
        // On the command line a switch can only be turned on: --include-dev=false is refused here,
        // and the setter gets "true". A false can come only from the manifest.
        if (has_inline) throw Error(args[i] + ": " + row->flag + " takes no value");
        given.push_back({row, "true"});
        // The row is recognised by its place, so --help must stay first in kOptions. Settings
        // before it are still applied, and a bad value among them is still refused, but its own
        // pair is the last and so decides the action.
        if (row == &kOptions[0]) return given;  // --help: the rest is not read
        break;
      case Kind::kValue:
      case Kind::kList:
        if (!has_inline) {
          if (i + 1 >= args.size()) throw Error(std::string(row->flag) + ": a value is needed");
          // The increment also steps over the value, so the loop does not read it as a flag.
          // Nothing looks at its form: --app --verbose makes "--verbose" the folder.
          value = args[++i];
        }
        given.push_back({row, value});
        break;
      case Kind::kRest:
        if (has_inline) throw Error(args[i] + ": " + row->flag + " takes the arguments after it");
        if (i + 1 >= args.size()) throw Error(std::string(row->flag) + ": name at least one script");
        // From here on no argument is looked up in the table, so a --verbose after --scan is a
        // script name. Other flags have to stand before it.
        for (++i; i < args.size(); ++i) given.push_back({row, args[i]});
        return given;
    }
  }
  return given;
}

// Completes the "expected ..., not ..." message of ApplyManifestSettings. The default serves
// kList; kRest does not get here as long as no row of that kind has a manifest key.
std::string KindWanted(Kind kind) {
  switch (kind) {
    case Kind::kSwitch: return "true or false";
    case Kind::kValue: return "a string";
    default: return "an array of strings";
  }
}

// The "larvix" field of DIR/package.json, keys in the file's order (an
// include and an exclude list keep their order); null when there is none.
nlohmann::ordered_json ManifestSettings(const std::filesystem::path& app, std::string* where) {
  const std::filesystem::path manifest = app / "package.json";
  *where = manifest.string();
  // With an error_code the test does not throw: a path that cannot be examined counts as having no
  // manifest, just like a missing file.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(manifest, ec)) return nullptr;
  const nlohmann::ordered_json json =
      nlohmann::ordered_json::parse(ReadWholeFile(manifest), nullptr, false);
  // Parsing runs with exceptions off, so malformed JSON becomes a discarded value, which is no
  // object either and ends here.
  if (!json.is_object()) return nullptr;  // the plan reports it
  const auto field = json.find("larvix");
  // A field written as null gives the same result as an absent one, so both mean that there are no
  // settings.
  return field == json.end() ? nlohmann::ordered_json(nullptr) : *field;
}

// Looks at the combined settings, so a conflict counts even when its halves come from different
// places: a "bin" in package.json together with --entrypoint on the command line is refused.
void CheckBuildOptions(const Options& options) {
  if (options.app.empty()) throw Error("--app is required (see --help)");
  // The slash at the end matters: it makes the prefix test refuse a sibling such as
  // /snapshot/larvix2/main.js, which begins with the root's name but does not lie in it.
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
  if (options.no_source && !options.warm_ups.empty()) {
    throw Error("--no-source: cannot go with --warm-up, whose caches leave the functions a "
                "run did not call to be compiled from the text");
  }
}

}  // namespace

void ApplyManifestSettings(const nlohmann::ordered_json& settings, const std::string& where,
                           Options& options) {
  // The caller filters out null, so what fails here is a field of another type, such as a string
  // or an array.
  if (!settings.is_object()) throw Error(where + ": \"larvix\": expected an object of settings");
  // Goes through the keys in the file's order. This matters for include and exclude, which both
  // append to contents.rules, where the later rule wins.
  for (const auto& [key, value] : settings.items()) {
    const std::string named = where + ": \"larvix\"." + key;
    const OptionRow* row = nullptr;
    std::string known;
    for (const OptionRow& option : kOptions) {
      // Rows without a key are left out of both the lookup and the list of known names, so
      // "runtime" in the manifest is reported as an unknown setting.
      if (!option.key) continue;
      // The loop does not stop at a match, so that `known` is complete for the error message
      // below.
      known += (known.empty() ? "" : ", ") + std::string(option.key);
      if (key == option.key) row = &option;
    }
    if (!row) throw Error(named + ": unknown setting (known: " + known + ")");
    // Judges the whole value before any setter runs, so an array with one wrong item adds none of
    // its items. An empty array fits and sets nothing. The last branch takes every kind but
    // kSwitch and kValue.
    const bool fits = row->kind == Kind::kSwitch ? value.is_boolean()
                      : row->kind == Kind::kValue
                          ? value.is_string()
                          : value.is_array() && std::all_of(value.begin(), value.end(),
                                                            [](const auto& v) { return v.is_string(); });
    if (!fits) throw Error(named + ": expected " + KindWanted(row->kind) + ", not " + value.dump());
    if (row->kind == Kind::kSwitch) {
      // Turned back into text because setters take strings; for a switch these two words are the
      // only ones they get.
      Set(*row, options, value.get<bool>() ? "true" : "false", named);
    } else if (row->kind == Kind::kValue) {
      Set(*row, options, value.get<std::string>(), named + " " + value.dump());
    } else {
      // One call per item, each with its own text in `named`, so that an error points at the item
      // and not at the whole list.
      for (const auto& item : value) Set(*row, options, item.get<std::string>(), named + " " + item.dump());
    }
  }
}

// Applies the command line twice to two separate objects. The first pass is needed because the
// manifest cannot be found before --app is known, and its result cannot be reused: settings laid
// over it would override the command line, and its lists would come first.
Options ParseCommandLine(const std::vector<std::string>& args) {
  const std::vector<Given> given = ReadArguments(args);
  Options from_command_line;
  for (const Given& g : given) {
    Set(*g.row, from_command_line, g.value, std::string(g.row->flag) + " " + g.value);
  }
  // No row of the table sets kBuild, so a build is what remains when no action flag was given. The
  // other actions return here, without reading a manifest and without the checks on build
  // settings.
  if (from_command_line.action != Options::Action::kBuild) return from_command_line;
  // Must come before the manifest is looked for, since an empty folder name would make that a
  // package.json in the current directory.
  if (from_command_line.app.empty()) throw Error("--app is required (see --help)");

  // The field's settings first, then the command line's over them: a value
  // replaces the field's, a list's values come after the field's.
  Options options;
  std::string where;
  const nlohmann::ordered_json settings = ManifestSettings(from_command_line.app, &where);
  // An absent field leaves `options` at its defaults. An empty object passes through as well and
  // sets nothing.
  if (!settings.is_null()) ApplyManifestSettings(settings, where, options);
  // With "compress": "gzip" and "include": ["data"] in the field, --compress brotli --include docs
  // ends with brotli and the rules data, docs. Bad values were already refused in the first pass.
  for (const Given& g : given) {
    Set(*g.row, options, g.value, std::string(g.row->flag) + " " + g.value);
  }
  // Runs last, as only now are the settings final.
  CheckBuildOptions(options);
  return options;
}

// The text is written by hand and not built from kOptions, so a new or changed row needs its entry
// here too, in the usage lines, the list of flags and, if it has a key, the paragraph on
// package.json. Inside the raw literal, line breaks and backslashes are printed as they stand, and
// a closing parenthesis followed directly by a double quote would end it.
std::string HelpText() {
  return R"(usage: larvix-image --app DIR [--bin NAME | --entrypoint SNAPSHOT_PATH]
                    [--output FILE] [--compress none|gzip|brotli]
                    [--include GLOB]... [--exclude GLOB]... [--include-dev]
                    [--no-source] [--no-preload] [--preload COMMAND]...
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

  --app DIR          the application folder, stored as /snapshot/larvix:
                     its own files as npm would publish them (the files
                     field, else .npmignore, else .gitignore; package.json,
                     README*, LICENSE* and the main and bin files always;
                     .git, .npmrc, the lockfiles never) and its installed
                     node_modules/, less the packages the lockfile marks
                     "dev": true
  --include GLOB     also store what GLOB matches, relative to the app
                     folder (a folder with everything in it): a data folder
                     read by computed paths, --include data.  * ? [...]
                     {a,b} within a name, ** across folders.  Repeatable;
                     with --exclude, the last rule matching a path (or a
                     folder above it) decides.  A GLOB that matches nothing
                     is refused
  --exclude GLOB     leave out what GLOB matches; at run time it reads as
                     absent, as on a disk without it (repeatable)
  --include-dev      keep the development-only packages
  --no-source        store the app's own CommonJS scripts as code caches
                     only, without their text (every script of its own is
                     compiled; dependencies keep their text; an ES module
                     of its own, which needs its text, is refused).  Stack
                     traces name files and functions without lines;
                     Function.prototype.toString gives
                     "function NAME() { [native code] }"; reading such a
                     script as a file gives a placeholder text; such an
                     image gets no preloaded start
  --no-preload       no preloaded start (see --preload)
  --preload COMMAND  a command of a multi-call executable, or a tool of the
                     app's node_modules/.bin, that gets a preloaded start
                     (repeatable; default: every command, or the app's one
                     start).  Its modules that can be loaded ahead (found by
                     an analysis run of COMMAND --version in the image) are
                     loaded when the image is made and saved with the
                     engine's state, which a start of that command takes up
                     instead of loading them; one state serves every command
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
                     (the app's own relative ones are always named, on
                     standard error: they fail at run time)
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

Settings can also be kept in a "larvix" object of the app's package.json:
bin, output, compress, entrypoint (strings), include, exclude, bake,
warmUp, functionCaches, preload (arrays of strings), includeDev, noSource,
noPreload (true or false), e.g. "larvix": {"compress": "brotli", "include": ["data"]}.  The
command line overrides a value and adds to a list after the field's; an
unknown key or a value of the wrong type is refused.

The defaults of --runtime, --prelude and --launcher are found from where
this program lies: PREFIX/lib/larvix beside PREFIX/bin once installed
(make install), or the build and source folders of the build it came from.
)";
}

}  // namespace larvix::image
