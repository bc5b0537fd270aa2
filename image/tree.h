// The snapshot's entries as found in the application folder: which files,
// folders and links exist, their listings and their stat records.
#ifndef LARVIX_IMAGE_TREE_H_
#define LARVIX_IMAGE_TREE_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace larvix::image {

enum class EntryKind { kFile, kFolder, kLink };

struct Entry {
  std::string path;                 // snapshot path in normal form
  std::filesystem::path disk_path;  // where it lies on this machine
  EntryKind kind = EntryKind::kFile;
  std::uint32_t mode = 0;   // as the stat call reports it (a link: its target's)
  std::uint64_t size = 0;   // size on disk (0 for a folder)
  std::vector<std::string> listing;  // a folder's children, in stored order
  std::string link_target;  // a link's target as a snapshot path
};

class Tree {
 public:
  // Entries in the order the index lists them.
  const std::vector<Entry>& entries() const { return entries_; }
  const Entry* Find(const std::string& snapshot_path) const;
  // The entry reached by following links from `path` (the path itself when
  // it is no link); nullptr when a target is missing.
  const Entry* FollowLinks(const std::string& snapshot_path) const;
  // The snapshot path of a disk path inside the application folder or a
  // folder added to it from elsewhere.
  std::optional<std::string> SnapshotPathOf(
      const std::filesystem::path& disk_path) const;
  const std::filesystem::path& app_dir() const { return app_dir_; }

  // Puts the entry named `first` at the front (the default entrypoint is
  // the first entity of the payload); the rest keep their order.
  void MoveToFront(const std::string& first);

  // Building a tree: adds an entry (returning its position) and sets a
  // folder's listing once its children are known.
  std::size_t Add(Entry entry);
  void SetListing(std::size_t index, std::vector<std::string> listing);
  void AppendToListing(const std::string& folder, const std::string& name);
  // Drops entries (none of them folders with children) and their names in
  // their folders' listings.
  void Remove(const std::set<std::string>& paths);
  // Drops the last entry added (an empty folder left out after all).
  void RemoveLast();
  // Disk folder `disk` (normal form) appears as the snapshot folder `path`.
  void Mount(std::filesystem::path disk, std::string path);
  // What of the application folder was not stored.
  void CountLeftOut(std::uint64_t bytes, std::size_t files) {
    left_out_bytes_ += bytes;
    left_out_files_ += files;
  }
  std::uint64_t left_out_bytes() const { return left_out_bytes_; }
  std::size_t left_out_files() const { return left_out_files_; }
  void SetAppDir(std::filesystem::path canonical) { app_dir_ = std::move(canonical); }

 private:

  std::filesystem::path app_dir_;  // canonical
  std::vector<std::pair<std::string, std::string>> mounts_;  // disk, snapshot
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> by_path_;
  std::uint64_t left_out_bytes_ = 0;
  std::size_t left_out_files_ = 0;
};

// What the scan does with one entry of the application folder.
struct ScanChoice {
  bool store = true;       // the entry is stored
  bool enter = true;       // a folder: its children are looked at
  bool keep_empty = true;  // a folder: stored even when none of its children is
  bool below = true;       // the chooser's own verdict, handed to the children
};

// Decides, entry by entry, what of the application folder is stored;
// `relative` is the entry's path from the folder, `parent` the choice made
// for the folder holding it.
class EntryChooser {
 public:
  virtual ~EntryChooser() = default;
  virtual ScanChoice Choose(const std::string& relative, bool is_folder,
                            const ScanChoice& parent) = 0;
};

// The names the app root lists first, in this order, when they are stored.
inline constexpr const char* kAppTopLevel[] = {"package.json", "src", "node_modules"};

// Scans the application folder into entries under /snapshot/larvix: what
// `chooser` selects (everything when null; dot-files included).  The app
// root lists "package.json", "src", "node_modules" first, in that order,
// then its other names sorted; every other folder lists its children sorted
// by name, so the same folder always gives the same image.  A link whose
// target was left out is left out too, as npm leaves out the command links
// of packages it does not install.  Throws an Error naming the file at
// fault for a missing manifest, an unreadable entry, or a link that leaves
// the folder, dangles, or is part of a cycle.
Tree ScanAppTree(const std::filesystem::path& app_dir, EntryChooser* chooser = nullptr);

// Adds the folder `disk_dir` (files and folders only) as
// /snapshot/larvix/NAME, last in the app root's listing.
void AddFolderToAppRoot(Tree& tree, const std::filesystem::path& disk_dir,
                        const std::string& name);

// Whether a path (or any text) ends with `tail`.
bool EndsWith(std::string_view text, std::string_view tail);

// Lexical normal form of an absolute POSIX path: no ".", "..", doubled or
// trailing separators; ".." at the root stays at the root.
std::string NormalizeAbsolute(const std::string& path);

// The compact stat record: mode, size and the four kind flags, in that order.
std::string StatRecordJson(const Entry& entry, const Tree& tree);

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_TREE_H_
