#include "contents.h"

#include <algorithm>

#include "app_folder.h"
#include "error.h"
#include "file_io.h"
#include "glob.h"

namespace larvix::image {
namespace fs = std::filesystem;
namespace {

// npm's rules for every folder it walks.
constexpr const char* kDefaultRules[] = {
    ".npmignore", ".gitignore", "**/.git", "**/.svn", "**/.hg", "**/CVS", "**/.git/**",
    "**/.svn/**", "**/.hg/**", "**/CVS/**", "/.lock-wscript", "/.wafpickle-*",
    "/build/config.gypi", "npm-debug.log", "**/.npmrc", ".*.swp", ".DS_Store",
    "**/.DS_Store/**", "._*", "**/._*/**", "*.orig", "/archived-packages/**",
};

// npm's rules for the package root, after its ignore files: what is
// always in and always out.
constexpr const char* kRootStrictRules[] = {
    "/.git", "!/package.json", "!/readme{,.*[^~$]}", "!/copying{,.*[^~$]}",
    "!/license{,.*[^~$]}", "!/licence{,.*[^~$]}", "/.git", "/node_modules", ".npmrc",
    "/package-lock.json", "/yarn.lock", "/pnpm-lock.yaml", "/bun.lockb",
};

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::string LastName(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  return slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

// "./x" and "/x" as npm writes them into its rules: a path from the root.
std::string FromRoot(const std::string& path) {
  return NormalizeAbsolute("/" + path);
}

bool Matches(const IgnoreRule& rule, const std::string& path, bool partial) {
  const std::string subject = rule.single_segment ? LastName(path) : path;
  for (const std::string& glob : rule.globs) {
    if (GlobMatches(glob, subject, true)) return true;
    if (partial && GlobCouldMatchBelow(glob, subject, true)) return true;
  }
  return false;
}

// As npm's walk tests a rule against an entry: "/path", "path", and for a
// folder "path/" and, for a negated rule, anything it could match inside.
bool RuleApplies(const IgnoreRule& rule, const std::string& relative, bool is_folder) {
  const std::string rooted = "/" + relative;
  if (Matches(rule, rooted, false) || Matches(rule, relative, false)) return true;
  if (!is_folder) return false;
  if (Matches(rule, rooted + "/", false) || Matches(rule, relative + "/", false)) return true;
  return rule.negate && !rule.single_segment &&
         (Matches(rule, rooted, true) || Matches(rule, relative, true));
}

std::vector<IgnoreRule> RulesOfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return ParseIgnoreRules(text);
}

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

std::string Relative(const std::string& path, const std::string& folder) {
  return folder.empty() ? path : path.substr(folder.size() + 1);
}

// Every folder from the root down to the one holding `relative`.
std::vector<std::string> FoldersAbove(const std::string& relative) {
  std::vector<std::string> folders{""};
  for (std::size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1)) {
    folders.push_back(relative.substr(0, slash));
  }
  return folders;
}

std::vector<std::string> UserGlobs(const std::string& glob) {
  std::string text = glob;
  while (StartsWith(text, "./")) text.erase(0, 2);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return ExpandBraces(text);
}

bool IsDependencyPath(const std::string& relative) {
  return relative == "node_modules" || StartsWith(relative, "node_modules/");
}

}  // namespace

std::vector<IgnoreRule> ParseIgnoreRules(const std::string& text) {
  std::vector<IgnoreRule> rules;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    IgnoreRule rule;
    while (!line.empty() && line[0] == '!') {
      rule.negate = !rule.negate;
      line.erase(0, 1);
    }
    if (line.empty()) continue;
    // Doubled slashes count once, as npm's matcher takes them ("dir/" of
    // the files field becomes "dir//**").
    for (std::size_t at2 = line.find("//"); at2 != std::string::npos; at2 = line.find("//")) {
      line.erase(at2, 1);
    }
    rule.single_segment = line.find('/') == std::string::npos;
    rule.globs = ExpandBraces(line);
    rules.push_back(std::move(rule));
  }
  return rules;
}

bool IgnoreVerdict(const std::vector<IgnoreRule>& rules, const std::string& relative,
                   bool is_folder, bool included) {
  for (const IgnoreRule& rule : rules) {
    if (rule.negate != included && RuleApplies(rule, relative, is_folder)) {
      included = rule.negate;
    }
  }
  return included;
}

std::set<std::string> DevelopmentPackages(const fs::path& app_dir) {
  std::set<std::string> dev;
  for (const char* name : {"npm-shrinkwrap.json", "package-lock.json",
                           "node_modules/.package-lock.json"}) {
    const fs::path file = app_dir / name;
    if (!IsFile(file)) continue;
    const nlohmann::json lock = nlohmann::json::parse(ReadWholeFile(file), nullptr, false);
    const auto packages = lock.is_object() ? lock.find("packages") : lock.end();
    if (!lock.is_object() || packages == lock.end() || !packages->is_object()) continue;
    for (const auto& [key, entry] : packages->items()) {
      if (!StartsWith(key, "node_modules/") || !entry.is_object()) continue;
      const auto flag = entry.find("dev");
      if (flag != entry.end() && flag->is_boolean() && flag->get<bool>()) dev.insert(key);
    }
    return dev;
  }
  return dev;
}

ContentChoice::ContentChoice(const fs::path& app_dir, const nlohmann::json& manifest,
                             ContentSettings settings)
    : app_dir_(app_dir), manifest_(manifest), settings_(std::move(settings)) {
  for (const ContentRule& rule : settings_.rules) user_globs_.push_back(UserGlobs(rule.glob));
  matched_.assign(settings_.rules.size(), false);
  if (!settings_.include_dev) dev_packages_ = DevelopmentPackages(app_dir);
}

// The lines of an ignore file.
static std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// As npm reads the `files` field: everything out ("*"), then each entry
// back in; a file it names is strictly required (`strict`, and
// `required_files_` for the folder that holds it), a folder comes with
// everything in it, anything else is a pattern.
std::vector<std::string> ContentChoice::FilesFieldLines(const nlohmann::json& files,
                                                        std::vector<std::string>& strict) {
  std::vector<std::string> lines{"*"};
  for (const auto& item : files) {
    if (!item.is_string()) continue;
    std::string file = item.get<std::string>();
    if (StartsWith(file, "./")) file.erase(0, 1);
    if (file.size() >= 2 && file.compare(file.size() - 2, 2, "/*") == 0) file += "*";
    if (file.empty()) continue;
    std::string bare = file;
    while (!bare.empty() && bare[0] == '!') bare.erase(0, 1);
    std::error_code ec;
    const fs::file_status status =
        fs::symlink_status(app_dir_ / fs::path(bare).relative_path(), ec);
    if (!ec && fs::is_regular_file(status)) {
      strict.push_back("!" + file);
      required_files_.push_back(file[0] == '/' ? file.substr(1) : file);
    } else if (!ec && fs::is_directory(status)) {
      lines.push_back("!" + file);
      lines.push_back("!" + file + "/**");
    } else if (ec || !fs::exists(status)) {
      lines.push_back("!" + file);
    }
  }
  return lines;
}

// The root's last rules: the files `files` requires, npm's always-in and
// always-out files, then `browser`, `main` and the `bin` scripts.
std::vector<std::string> ContentChoice::RootStrictLines(std::vector<std::string> strict) const {
  strict.insert(strict.end(), std::begin(kRootStrictRules), std::end(kRootStrictRules));
  for (const char* field : {"browser", "main"}) {
    const auto value = manifest_.find(field);
    if (value != manifest_.end() && value->is_string() && !value->get<std::string>().empty()) {
      strict.push_back("!" + FromRoot(value->get<std::string>()));
    }
  }
  for (const auto& [command, script] : CommandsOf(manifest_)) strict.push_back("!/" + script);
  return strict;
}

// The rules npm's walk applies in one folder, in its order: its defaults,
// the `files` field (the root only) or else the folder's .npmignore or
// .gitignore, then the strict rules.
const std::vector<IgnoreRule>& ContentChoice::RulesOf(const std::string& folder) {
  const auto known = rules_by_folder_.find(folder);
  if (known != rules_by_folder_.end()) return known->second;
  std::vector<std::string> lines(std::begin(kDefaultRules), std::end(kDefaultRules));
  const auto files = manifest_.find("files");
  std::vector<std::string> strict;
  if (folder.empty() && files != manifest_.end() && files->is_array()) {
    const std::vector<std::string> more = FilesFieldLines(*files, strict);
    lines.insert(lines.end(), more.begin(), more.end());
  } else {
    const fs::path disk = folder.empty() ? app_dir_ : app_dir_ / folder;
    for (const char* name : {".npmignore", ".gitignore"}) {
      if (!IsFile(disk / name)) continue;
      const std::vector<std::string> more = LinesOf(ReadWholeFile(disk / name));
      lines.insert(lines.end(), more.begin(), more.end());
      break;
    }
  }
  if (folder.empty()) {
    const std::vector<std::string> more = RootStrictLines(std::move(strict));
    lines.insert(lines.end(), more.begin(), more.end());
  } else {
    lines.push_back("/.git");
    for (const std::string& file : required_files_) {
      if (fs::path(file).parent_path().string() == folder) {
        lines.push_back("!" + fs::path(file).filename().string());
      }
    }
  }
  return rules_by_folder_.emplace(folder, RulesOfLines(lines)).first->second;
}

bool ContentChoice::OwnVerdict(const std::string& relative, bool is_folder) {
  RulesOf("");  // the root's rules first: they gather the files `files` names
  for (const std::string& folder : FoldersAbove(relative)) {
    if (!IgnoreVerdict(RulesOf(folder), Relative(relative, folder), is_folder, true)) {
      return false;
    }
  }
  return true;
}

int ContentChoice::LastUserRule(const std::string& relative) {
  int last = -1;
  for (std::size_t i = 0; i < user_globs_.size(); ++i) {
    for (const std::string& glob : user_globs_[i]) {
      bool hit = GlobMatches(glob, relative);
      if (hit) matched_[i] = true;
      for (std::size_t slash = relative.find('/'); !hit && slash != std::string::npos;
           slash = relative.find('/', slash + 1)) {
        hit = GlobMatches(glob, relative.substr(0, slash));
      }
      if (hit) {
        last = static_cast<int>(i);
        break;
      }
    }
  }
  return last;
}

bool ContentChoice::IncludeCouldMatchBelow(const std::string& folder) const {
  for (std::size_t i = 0; i < user_globs_.size(); ++i) {
    if (!settings_.rules[i].include) continue;
    for (const std::string& glob : user_globs_[i]) {
      if (GlobCouldMatchBelow(glob, folder)) return true;
    }
  }
  return false;
}

ScanChoice ContentChoice::Choose(const std::string& relative, bool is_folder,
                                 const ScanChoice& parent) {
  ScanChoice choice;
  const bool dependency = IsDependencyPath(relative);
  if (dependency) {
    choice.below = parent.below && !dev_packages_.count(relative);
  } else {
    choice.below = parent.below && OwnVerdict(relative, is_folder);
  }
  const int rule = LastUserRule(relative);
  choice.store = rule >= 0 ? settings_.rules[static_cast<std::size_t>(rule)].include : choice.below;
  choice.enter = is_folder && (choice.store || IncludeCouldMatchBelow(relative));
  // A folder entered only for an --include below it is stored only with
  // what the rule brings; a chosen folder is stored empty, as on disk.
  choice.keep_empty = choice.store;
  return choice;
}

std::vector<std::string> ContentChoice::UnmatchedIncludes() const {
  std::vector<std::string> globs;
  for (std::size_t i = 0; i < settings_.rules.size(); ++i) {
    if (settings_.rules[i].include && !matched_[i]) globs.push_back(settings_.rules[i].glob);
  }
  return globs;
}

}  // namespace larvix::image
