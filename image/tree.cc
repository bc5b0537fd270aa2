/*
 * Scans an application folder into a Tree of entries addressed by snapshot path, and keeps the
 * entries, the path index and the folder listings in step as entries come and go. ScanAppTree adds
 * the two root folders, lets TreeScanner descend depth first with an optional chooser deciding
 * what stays, and then checks the links and looks for folder cycles. Links met on the way down are
 * recorded with their target's snapshot path and not followed. AddFolderToAppRoot uses the same
 * scanner to graft a further folder onto a finished tree.
 */
#include "tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>
#include <set>

#include "error.h"
#include "format.h"

namespace larvix::image {
namespace fs = std::filesystem;
namespace {

// Uses lstat so that a link is described itself and not its target; the scanner tells links apart
// by this mode.
struct ::stat LstatOrThrow(const fs::path& path) {
  struct ::stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    throw FileError(path.string(), std::string("cannot stat: ") + std::strerror(errno));
  }
  return st;
}

std::vector<std::string> SortedChildren(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // An error ends the loop above early, and throwing here keeps a partial list from passing for
  // the whole folder.
  if (ec) throw FileError(dir.string(), "cannot list the folder: " + ec.message());
  // The order of directory iteration is unspecified, so sorting gives the same folder the same
  // entry order on each scan.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool EndsWith(std::string_view text, std::string_view tail) {
  // The size test comes first because the subtraction would wrap for a tail longer than the text.
  // An empty tail matches any text.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Works on the text alone and does not look at the disk, so links in the path stay unresolved.
// "/a/./b//../c" gives "/a/c", and a ".." at the root is dropped, so "/../x" gives "/x".
std::string NormalizeAbsolute(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// The pointer leads into entries_, so it must not be kept across a call that adds, removes or
// moves entries.
const Entry* Tree::Find(const std::string& snapshot_path) const {
  const auto it = by_path_.find(snapshot_path);
  return it == by_path_.end() ? nullptr : &entries_[it->second];
}

// Returns an entry that is no link as it is, and nullptr when the chain ends at a path without an
// entry. Each target is looked up by its exact path.
const Entry* Tree::FollowLinks(const std::string& snapshot_path) const {
  const Entry* entry = Find(snapshot_path);
  std::set<std::string> seen;
  while (entry && entry->kind == EntryKind::kLink) {
    // With a leading to b and b back to a, the second insertion of a fails and ends the loop.
    if (!seen.insert(entry->path).second) return nullptr;  // a cycle
    entry = Find(entry->link_target);
  }
  return entry;
}

void Tree::Mount(fs::path disk, std::string path) {
  mounts_.emplace_back(disk.lexically_normal().string(), std::move(path));
}

std::optional<std::string> Tree::SnapshotPathOf(const fs::path& disk_path) const {
  const std::string disk = disk_path.lexically_normal().string();
  // Mounted folders come before the application folder, so a mount that lies inside it maps to its
  // mounted path. The first mount that matches wins.
  for (const auto& [folder, path] : mounts_) {
    if (disk == folder) return path;
    // Comparing with the slash included keeps /x/lib2 from counting as part of /x/lib. The
    // remainder starts with that slash, so /x/lib/a.js becomes the mounted path plus "/a.js".
    if (disk.compare(0, folder.size() + 1, folder + "/") == 0) {
      return path + disk.substr(folder.size());
    }
  }
  const std::string root = app_dir_.string();
  if (disk == root) return std::string(format::kAppRoot);
  if (disk.compare(0, root.size() + 1, root + "/") != 0) return std::nullopt;
  return std::string(format::kAppRoot) + disk.substr(root.size());
}

void Tree::MoveToFront(const std::string& first) {
  const auto it = by_path_.find(first);
  if (it == by_path_.end() || it->second == 0) return;
  Entry moved = std::move(entries_[it->second]);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
  entries_.insert(entries_.begin(), std::move(moved));
  // The entries that stood before the moved one have each shifted by one, so their index positions
  // must be written anew.
  for (std::size_t i = 0; i < entries_.size(); ++i) by_path_[entries_[i].path] = i;
}

std::size_t Tree::Add(Entry entry) {
  // The path must be new to the tree. A second entry with the same path would take over the index
  // while the first stayed in entries_.
  by_path_[entry.path] = entries_.size();
  entries_.push_back(std::move(entry));
  return entries_.size() - 1;
}

void Tree::SetListing(std::size_t index, std::vector<std::string> listing) {
  entries_.at(index).listing = std::move(listing);
}

// Takes out just the named paths, keeping the order of the rest. Entries below a removed folder
// stay unless they are named as well.
void Tree::Remove(const std::set<std::string>& paths) {
  if (paths.empty()) return;
  std::vector<Entry> kept;
  for (Entry& entry : entries_) {
    if (!paths.count(entry.path)) kept.push_back(std::move(entry));
  }
  entries_ = std::move(kept);
  by_path_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) by_path_[entries_[i].path] = i;
  for (const std::string& path : paths) {
    // The name must also leave its folder's listing, or the listing would name an entry that is
    // gone. For "/a/b/c" the folder is "/a/b" and the name "c"; a folder that was itself removed
    // is skipped.
    const std::size_t slash = path.rfind('/');
    const auto folder = by_path_.find(path.substr(0, slash));
    if (folder == by_path_.end()) continue;
    auto& listing = entries_[folder->second].listing;
    listing.erase(std::remove(listing.begin(), listing.end(), path.substr(slash + 1)),
                  listing.end());
  }
}

// Needs at least one entry, and undoes the latest Add without shifting any index position.
void Tree::RemoveLast() {
  by_path_.erase(entries_.back().path);
  entries_.pop_back();
}

void Tree::AppendToListing(const std::string& folder, const std::string& name) {
  // The name goes to the end whatever the sort order. The entry itself has to be added separately,
  // and an unknown folder throws.
  entries_.at(by_path_.at(folder)).listing.push_back(name);
}

namespace {

// The bytes and files of a file or folder on disk, links not followed.
std::pair<std::uint64_t, std::size_t> DiskUsage(const fs::path& path, const struct ::stat& st) {
  if (S_ISREG(st.st_mode)) return {static_cast<std::uint64_t>(st.st_size), 1};
  if (!S_ISDIR(st.st_mode)) return {0, 0};
  std::uint64_t bytes = 0;
  std::size_t files = 0;
  std::error_code ec;
  // By default this iterator does not descend into linked folders. An error ends the count early
  // instead of stopping the scan, since the numbers serve just to tally what was left out.
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code inner;
    // is_regular_file looks through links, so links need their own test to stay out of the count.
    if (it->is_regular_file(inner) && !it->is_symlink(inner)) {
      bytes += it->file_size(inner);
      ++files;
    }
  }
  return {bytes, files};
}

class TreeScanner {
 public:
  TreeScanner(Tree& tree, EntryChooser* chooser) : tree_(tree), chooser_(chooser) {}

  // Adds the entry at `disk` (and below it) as `path`, as the chooser
  // decides (`relative` is its path in the app folder); returns false when
  // it was left out, also for a kind the snapshot cannot hold.
  bool AddRecursively(const fs::path& disk, const std::string& path,
                      const std::string& relative = {}, const ScanChoice& parent = {}) {
    const struct ::stat st = LstatOrThrow(disk);
    ScanChoice choice;
    if (chooser_) choice = chooser_->Choose(relative, S_ISDIR(st.st_mode), parent);
    // A folder that is not wanted itself may still be entered, because the chooser can pick
    // something inside it. Anything else that is refused is tallied with all it holds.
    if (!choice.store && !(S_ISDIR(st.st_mode) && choice.enter)) {
      const auto [bytes, files] = DiskUsage(disk, st);
      tree_.CountLeftOut(bytes, files);
      return false;
    }
    Entry entry;
    entry.path = path;
    entry.disk_path = disk;
    entry.mode = st.st_mode;
    if (S_ISLNK(st.st_mode)) {
      entry.kind = EntryKind::kLink;
      entry.link_target = LinkTargetOf(disk, path);
      // The target may not have been scanned yet, so whether the link leads anywhere is left to
      // CheckLinks.
      links_.push_back(path);
      Add(std::move(entry));
      return true;
    }
    if (S_ISREG(st.st_mode)) {
      // An unreadable file stops the scan here, before anything relies on its bytes.
      if (::access(disk.c_str(), R_OK) != 0) {
        throw FileError(disk.string(), "cannot read the file: " +
                                           std::string(std::strerror(errno)));
      }
      entry.kind = EntryKind::kFile;
      entry.size = static_cast<std::uint64_t>(st.st_size);
      Add(std::move(entry));
      return true;
    }
    if (!S_ISDIR(st.st_mode)) {
      std::cerr << "larvix-image: leaving out " << disk.string()
                << ": not a file, folder or symbolic link\n";
      return false;
    }
    entry.kind = EntryKind::kFolder;
    // The folder goes in ahead of its children. Its index is kept rather than a pointer, because
    // adding children can move the entries in memory.
    const std::size_t index = Add(std::move(entry));
    std::vector<std::string> listing;
    for (const std::string& name : SortedChildren(disk)) {
      if (AddRecursively(disk / name, path + "/" + name,
                         relative.empty() ? name : relative + "/" + name, choice)) {
        listing.push_back(name);
      }
    }
    // An empty listing means that each child left no entry behind, so this folder is the last one
    // again and RemoveLast hits the right entry.
    if (listing.empty() && !(choice.store && choice.keep_empty)) {
      tree_.RemoveLast();
      return false;
    }
    tree_.SetListing(index, std::move(listing));
    return true;
  }

  std::size_t Add(Entry entry) { return tree_.Add(std::move(entry)); }

  // Every link must lead, maybe through other links, to an entry; one
  // whose target exists on disk but was left out is left out with it.
  void CheckLinks() {
    std::set<std::string> dropped;
    // Passes repeat until one drops nothing, so on return each recorded link still in the tree
    // leads to an entry.
    do {
      dropped.clear();
      for (const std::string& link : links_) {
        const Entry* entry = tree_.Find(link);
        if (!entry || tree_.FollowLinks(link)) continue;
        std::error_code ec;
        // fs::exists looks through the link on disk, so true means that the target is there but
        // has no entry. Without a chooser even that is an error.
        if (chooser_ && fs::exists(entry->disk_path, ec)) {
          dropped.insert(link);
          continue;
        }
        throw FileError(entry->disk_path.string(),
                        "the symbolic link leads to " + entry->link_target +
                            ", which is not in the snapshot (dangling, or a cycle)");
      }
      // Removal waits until the pass is over, because it rebuilds the entries that the pass looks
      // up.
      tree_.Remove(dropped);
    } while (!dropped.empty());
  }

 private:
  // The link's target as a snapshot path; it must stay in the app folder.
  std::string LinkTargetOf(const fs::path& disk, const std::string& path) const {
    std::error_code ec;
    const fs::path target = fs::read_symlink(disk, ec);
    if (ec) throw FileError(disk.string(), "cannot read the symbolic link: " + ec.message());
    // A relative target counts from the folder that holds the link: "../src" in /app/lib gives
    // /app/src. Just this one link is read, so a chain of links stays a chain in the tree.
    std::string disk_target =
        target.is_absolute() ? target.string()
                             : (disk.parent_path() / target).string();
    disk_target = NormalizeAbsolute(disk_target);
    const auto snapshot = tree_.SnapshotPathOf(disk_target);
    // True when the target is the link's own path or lies below it. The test for a slash keeps a
    // sibling apart: a link at /s/a may lead to /s/ab.
    const bool into_itself =
        snapshot && snapshot->compare(0, path.size(), path) == 0 &&
        (snapshot->size() == path.size() || (*snapshot)[path.size()] == '/');
    if (!snapshot || into_itself) {
      throw FileError(disk.string(), "the symbolic link points to " + disk_target +
                                         ", outside the application folder or into itself");
    }
    return *snapshot;
  }

  Tree& tree_;
  EntryChooser* chooser_;
  // Snapshot paths rather than pointers, since these stay good while the entries move.
  std::vector<std::string> links_;
};

// Walks the folders depth first with links followed, each folder once; a
// link that leads to a folder still being walked closes a cycle, and a walk
// of the packaged tree that follows links would never end.
class FolderCycleCheck {
 public:
  explicit FolderCycleCheck(const Tree& tree) : tree_(tree) {}

  void Walk(const Entry& folder) {
    // An open folder is one that the current chain of calls is still inside, so meeting it again
    // means a cycle.
    state_[folder.path] = State::kOpen;
    for (const std::string& name : folder.listing) {
      const Entry* child = tree_.Find(folder.path + "/" + name);
      if (!child) continue;
      const Entry* reached = child->kind == EntryKind::kLink ? tree_.FollowLinks(child->path) : child;
      if (!reached || reached->kind != EntryKind::kFolder) continue;
      const State state = state_[reached->path];
      if (state == State::kOpen) {
        throw FileError(child->disk_path.string(),
                        "the symbolic link leads to " + reached->path +
                            ", a folder that holds it when links are followed (a folder cycle)");
      }
      // A finished folder is not walked again, so several links may lead to the same folder
      // without being taken for a cycle.
      if (state == State::kUnseen) Walk(*reached);
    }
    state_[folder.path] = State::kDone;
  }

 private:
  // kUnseen must stay first: state_ creates missing items with the value zero, which is how a new
  // folder comes to read as unseen.
  enum class State { kUnseen, kOpen, kDone };
  const Tree& tree_;
  std::unordered_map<std::string, State> state_;
};

}  // namespace

// The app root's listing: the fixed names first, then the others sorted.
std::vector<std::string> AppRootOrder(std::vector<std::string> names) {
  std::vector<std::string> ordered;
  for (const char* fixed : kAppTopLevel) {
    const auto at = std::find(names.begin(), names.end(), fixed);
    if (at == names.end()) continue;
    ordered.push_back(*at);
    names.erase(at);
  }
  // The rest keep the order they came in; nothing is sorted here, so the caller has to pass sorted
  // names.
  ordered.insert(ordered.end(), names.begin(), names.end());
  return ordered;
}

Tree ScanAppTree(const fs::path& app_dir, EntryChooser* chooser) {
  Tree tree;
  std::error_code ec;
  // Links in the given path are resolved once here, because SnapshotPathOf compares disk paths as
  // text.
  const fs::path canonical = fs::canonical(app_dir, ec);
  if (ec || !fs::is_directory(canonical)) {
    throw FileError(app_dir.string(), "not a folder (the application folder is needed)");
  }
  tree.SetAppDir(canonical);
  const fs::path manifest = tree.app_dir() / "package.json";
  if (!fs::is_regular_file(manifest)) {
    throw FileError(manifest.string(), "the application manifest is missing");
  }

  TreeScanner scanner(tree, chooser);
  Entry root;
  root.path = std::string(format::kSnapshotRoot);
  root.disk_path = tree.app_dir();
  root.kind = EntryKind::kFolder;
  root.mode = LstatOrThrow(tree.app_dir()).st_mode;
  // This name must lead from the snapshot root to kAppRoot, or FolderCycleCheck would find no
  // child here and check nothing below.
  root.listing = {"larvix"};
  scanner.Add(std::move(root));

  // The application root is added by hand, so the chooser cannot leave it out, it stays even when
  // empty, and its listing keeps the order of AppRootOrder.
  Entry app;
  app.path = std::string(format::kAppRoot);
  app.disk_path = tree.app_dir();
  app.kind = EntryKind::kFolder;
  app.mode = LstatOrThrow(tree.app_dir()).st_mode;
  const std::size_t app_index = scanner.Add(std::move(app));
  std::vector<std::string> listing;
  for (const std::string& name : AppRootOrder(SortedChildren(tree.app_dir()))) {
    if (scanner.AddRecursively(tree.app_dir() / name, std::string(format::kAppRoot) + "/" + name,
                               name)) {
      listing.push_back(name);
    }
  }
  tree.SetListing(app_index, std::move(listing));
  // This has to follow the whole scan, since a link may lead to an entry added after it. It comes
  // before the cycle check, which passes over links that lead nowhere.
  scanner.CheckLinks();
  // The walk begins at the snapshot root, which is in front because it was added first.
  FolderCycleCheck(tree).Walk(tree.entries().front());
  return tree;
}

std::string StatRecordJson(const Entry& entry, const Tree& tree) {
  // A link is described by what it leads to, which is why the record below says false for a
  // symbolic link. The link must resolve, as CheckLinks ensures for a scanned tree.
  const Entry* subject = entry.kind == EntryKind::kLink
                             ? tree.FollowLinks(entry.path)
                             : &entry;
  const bool is_folder = subject->kind == EntryKind::kFolder;
  const bool is_file = subject->kind == EntryKind::kFile;
  // The mode is written in decimal with its file type bits, so a regular file with octal 0100644
  // gives 33188.
  std::string json = "{\"mode\":" + std::to_string(subject->mode);
  json += ",\"size\":" + std::to_string(is_folder ? 0 : subject->size);
  json += std::string(",\"isFileValue\":") + (is_file ? "true" : "false");
  json += std::string(",\"isDirectoryValue\":") + (is_folder ? "true" : "false");
  json += ",\"isSocketValue\":false,\"isSymbolicLinkValue\":false}";
  return json;
}

void AddFolderToAppRoot(Tree& tree, const fs::path& disk_dir, const std::string& name) {
  TreeScanner scanner(tree, nullptr);
  const std::string path = std::string(format::kAppRoot) + "/" + name;
  if (tree.Find(path)) throw FileError(path, "the application folder already has this name");
  // The mount must come before the scan, because links inside the folder are translated to
  // snapshot paths through it.
  tree.Mount(fs::canonical(disk_dir), path);
  scanner.AddRecursively(disk_dir, path);
  scanner.CheckLinks();
  // The folder becomes visible in the application root's listing after its scan and link check
  // have passed.
  tree.AppendToListing(std::string(format::kAppRoot), name);
}

}  // namespace larvix::image
