/*
 * Replaces a file atomically. write creates a hidden temporary file beside the target, copies the
 * target's permissions to it, writes and flushes the bytes, and renames it over the target.
 * TemporaryFile owns the descriptor and the temporary name until the rename succeeds, so a throw
 * at any step closes and deletes it. keep() is called only after the rename.
 */
#include "Platform/Files/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Platform/Files/FileError.hpp"
#include "Platform/Files/FileSystem.hpp"

namespace platform::AtomicFile {

namespace {

// Closes the descriptor and removes the temporary file unless released.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target) {
    std::string hidden = ".";
    // For /srv/app/defaults.json the template is /srv/app/.defaults.json.XXXXXX. mkostemp replaces
    // the six X's and creates the file with owner-only permissions.
    hidden.append(target.filename().string()).append(".XXXXXX");
    name_ = (target.parent_path() / hidden).string();
    fd_ = mkostemp(name_.data(), O_CLOEXEC);
    if (fd_ < 0) throw FileError::fromErrno("create a temporary file beside", target);
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlink(name_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

  // Closes the descriptor, reporting a failed close (the last chance to hear of a lost write).
  std::error_code close() {
    // fd_ is cleared before closing, so the destructor never closes the descriptor a second time,
    // even after a failed close.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
  }
  void keep() { name_.clear(); }

 private:
  std::string name_;
  int fd_ = -1;
};

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& target) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError::fromErrno("write", target);
    }
    // write may take fewer bytes than asked, and the loop resumes after them.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename stands; only its durability across a crash is weaker
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void write(const std::filesystem::path& path, std::string_view bytes) {
  const auto target = std::filesystem::absolute(path);
  FileSystem::createDirectories(target.parent_path());

  TemporaryFile temporary(target);
  struct stat existing {};
  // stat follows links. When the target does not exist yet, fchmod is skipped and the temporary
  // file keeps its owner-only mode.
  if (::stat(target.c_str(), &existing) == 0 && ::fchmod(temporary.fd(), existing.st_mode & 07777) != 0) {
    throw FileError::fromErrno("copy the permissions of", target);
  }
  writeAll(temporary.fd(), bytes, target);
  if (::fsync(temporary.fd()) != 0) throw FileError::fromErrno("write", target);
  if (const auto closed = temporary.close()) throw FileError("write", target, closed);
  if (::rename(temporary.name().c_str(), target.c_str()) != 0) throw FileError::fromErrno("replace", target);
  temporary.keep();
  syncFolder(target.parent_path());
}

}  // namespace platform::AtomicFile
