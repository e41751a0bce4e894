/*
 * Opens a store folder and its sub-folders as path-only descriptors that refuse to follow a link
 * at each step, then reads file status relative to them. subfolder resolves a relative path
 * recursively from its last slash and caches each descriptor in subfolders_, including -1 for a
 * failure. The destructor closes every cached descriptor, and the move constructor hands them
 * over, leaving the source owning none.
 */
#include "DorvikModels/SafeFolder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "DorvikModels/StorePaths.hpp"

namespace dorvik {

namespace {

constexpr int folderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::optional<SafeFolder> SafeFolder::open(const std::filesystem::path& folder) {
  const int descriptor = ::open(folder.c_str(), folderFlags);
  if (descriptor < 0) return std::nullopt;
  return SafeFolder(descriptor);
}

SafeFolder::SafeFolder(SafeFolder&& other) noexcept
    : descriptor_(other.descriptor_), subfolders_(std::move(other.subfolders_)) {
  // The source gives up its descriptors so that its destructor closes nothing twice.
  other.descriptor_ = -1;
  other.subfolders_.clear();
}

SafeFolder::~SafeFolder() {
  for (const auto& [path, descriptor] : subfolders_) {
    if (descriptor >= 0) ::close(descriptor);
  }
  if (descriptor_ >= 0) ::close(descriptor_);
}

int SafeFolder::subfolder(std::string_view relative) {
  if (relative.empty()) return descriptor_;
  if (const auto found = subfolders_.find(relative); found != subfolders_.end()) return found->second;
  const auto slash = relative.rfind('/');
  // For "a/b/c" this first resolves "a/b", which resolves "a"; each step is served from the cache
  // once opened.
  const int parent = subfolder(slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash));
  const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  // A failed open is remembered too: the files of one check share their folders.
  const int descriptor = parent < 0 ? -1 : ::openat(parent, name.c_str(), folderFlags);
  subfolders_.emplace(std::string(relative), descriptor);
  return descriptor;
}

std::optional<struct stat> SafeFolder::regularFile(std::string_view relative) {
  if (!StorePaths::isSafeRelativePath(relative)) return std::nullopt;
  const auto slash = relative.rfind('/');
  const int parent = subfolder(slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash));
  if (parent < 0) return std::nullopt;
  const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  struct stat status {};
  // AT_SYMLINK_NOFOLLOW makes a link at the file's own name report the link's status, which the
  // regular-file test below rejects.
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  return status;
}

}  // namespace dorvik
