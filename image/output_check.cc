#include "output_check.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "prelude_frame.h"

namespace larvix::image {
namespace fs = std::filesystem;
namespace {

// A file as the kernel sees it: its resolved path and, when it exists, its
// device and inode.
struct Identity {
  fs::path real;
  std::optional<std::pair<dev_t, ino_t>> inode;
};

Identity IdentityOf(const fs::path& path) {
  Identity identity;
  std::error_code ec;
  identity.real = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) identity.real = fs::absolute(path).lexically_normal();
  struct ::stat st {};
  if (::stat(path.c_str(), &st) == 0) identity.inode = std::make_pair(st.st_dev, st.st_ino);
  return identity;
}

bool SameFile(const Identity& a, const Identity& b) {
  if (a.real == b.real) return true;
  return a.inode && b.inode && *a.inode == *b.inode;
}

bool Inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

struct Input {
  fs::path path;
  std::string what;
};

// The files read from outside the application folder, and the ones inside
// it worth naming on their own.
std::vector<Input> NamedInputs(const AppPlan& plan, const Tree& tree, const fs::path& maker) {
  std::vector<Input> inputs = {
      {plan.runtime, "the runtime image the executable is made from"},
      {plan.dynamic_runtime, "the runtime image for apps with native addons"},
      {plan.prelude / "sections.txt", "the start-up script's list of sections"},
      {plan.prelude / "common.js", "the start-up script's common module"},
      {plan.app / "package.json", "the application's manifest"},
  };
  try {
    for (const PreludeSection& section : ListPreludeSections(plan.prelude)) {
      inputs.push_back({section.file, "a section of the start-up script"});
    }
  } catch (const Error&) {
    // Reported with its reason when the build reads the start-up script.
  }
  if (!plan.launcher.empty()) {
    for (const char* script : {"index.js", "bin.js"}) {
      inputs.push_back({plan.launcher / script, "a script of the launcher"});
    }
  }
  for (const auto& [name, script] : plan.commands) {
    inputs.push_back({plan.app / script, "the script of the command " + name});
  }
  if (const Entry* entry = tree.FollowLinks(plan.entrypoint)) {
    inputs.push_back({entry->disk_path, "the script a start runs"});
  }
  if (!maker.empty()) inputs.push_back({maker, "the image maker itself"});
  return inputs;
}

Error Refusal(const fs::path& output, const std::string& what, const fs::path& input) {
  return Error("--output " + output.string() + ": is " + what + " (" + input.string() +
               "); name another file");
}

}  // namespace

void RefuseOutputAmongInputs(const AppPlan& plan, const Tree& tree, const fs::path& image_maker) {
  const Identity output = IdentityOf(plan.output);
  for (const Input& input : NamedInputs(plan, tree, image_maker)) {
    if (SameFile(output, IdentityOf(input.path))) throw Refusal(plan.output, input.what, input.path);
  }
  if (Inside(output.real, tree.app_dir())) {
    throw Error("--output " + plan.output.string() + ": lies inside the application folder " +
                tree.app_dir().string() + ", which the executable stores; write it elsewhere");
  }
  // Inside the folder only a hard link can still be the same file.
  if (!output.inode) return;
  for (const Entry& entry : tree.entries()) {
    struct ::stat st {};
    if (entry.kind != EntryKind::kFile || ::stat(entry.disk_path.c_str(), &st) != 0) continue;
    if (*output.inode == std::make_pair(st.st_dev, st.st_ino)) {
      throw Refusal(plan.output, "a file the executable stores as " + entry.path, entry.disk_path);
    }
  }
}

}  // namespace larvix::image
