// Which files of the application folder an image stores.  The app's own
// files are what npm would publish for the package: the `files` field, else
// `.npmignore`, else `.gitignore` (each folder's own ignore file applying
// below it), with npm's files that are always in (package.json, README*,
// LICENSE*, LICENCE*, COPYING*, the `main`, `browser` and `bin` files) or
// always out (.git, .npmrc, the lockfiles, the app's node_modules, ...).
// The installed node_modules tree is stored whole, except the packages the
// lockfile marks as development-only.  The rules of --include and
// --exclude then decide, in order, the last matching one winning; a rule
// that matches a folder decides for everything below it.
#ifndef LARVIX_IMAGE_CONTENTS_H_
#define LARVIX_IMAGE_CONTENTS_H_

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tree.h"

namespace larvix::image {

// One --include or --exclude, as given (relative to the app folder).
struct ContentRule {
  bool include = true;
  std::string glob;
};

struct ContentSettings {
  std::vector<ContentRule> rules;  // in the order given
  bool include_dev = false;
};

// A rule line of an ignore file or of npm's own lists.
struct IgnoreRule {
  bool negate = false;
  std::vector<std::string> globs;  // braces expanded
  bool single_segment = false;     // no slash: matched against the last name too
};

// The rules of ignore-file text (comments and blank lines dropped).
std::vector<IgnoreRule> ParseIgnoreRules(const std::string& text);

// Whether npm's walk, at one folder's rules, includes `relative` (the
// entry's path from that folder; a folder is entered when a negated rule
// could match inside it).  `included` is the verdict before these rules.
bool IgnoreVerdict(const std::vector<IgnoreRule>& rules, const std::string& relative,
                   bool is_folder, bool included);

// The package folders ("node_modules/a", "node_modules/a/node_modules/@s/b")
// that the app's lockfile (npm-shrinkwrap.json, package-lock.json, or npm's
// node_modules/.package-lock.json) marks "dev": true.
std::set<std::string> DevelopmentPackages(const std::filesystem::path& app_dir);

class ContentChoice : public EntryChooser {
 public:
  ContentChoice(const std::filesystem::path& app_dir, const nlohmann::json& manifest,
                ContentSettings settings);
  ScanChoice Choose(const std::string& relative, bool is_folder,
                    const ScanChoice& parent) override;
  // The --include globs that matched nothing, in the order given.
  std::vector<std::string> UnmatchedIncludes() const;
  const std::set<std::string>& dev_packages() const { return dev_packages_; }

 private:
  bool OwnVerdict(const std::string& relative, bool is_folder);
  const std::vector<IgnoreRule>& RulesOf(const std::string& folder);
  std::vector<std::string> FilesFieldLines(const nlohmann::json& files,
                                           std::vector<std::string>& strict);
  std::vector<std::string> RootStrictLines(std::vector<std::string> strict) const;
  // The last user rule matching `relative` or a folder above it (marking
  // the rules that match it itself): -1 for none.
  int LastUserRule(const std::string& relative);
  bool IncludeCouldMatchBelow(const std::string& folder) const;

  std::filesystem::path app_dir_;
  nlohmann::json manifest_;
  ContentSettings settings_;
  std::vector<std::vector<std::string>> user_globs_;  // braces expanded, per rule
  std::vector<bool> matched_;                          // per rule
  std::set<std::string> dev_packages_;
  std::vector<std::string> required_files_;  // files the `files` field names
  std::map<std::string, std::vector<IgnoreRule>> rules_by_folder_;
};

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_CONTENTS_H_
