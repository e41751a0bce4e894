#include "Platform/Files/RegularFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "Platform/Files/FileError.hpp"

namespace platform {

namespace {

FileError readFailure(const std::filesystem::path& path, std::error_code reason) {
  return FileError("read", path, reason);
}

FileError readFailure(const std::filesystem::path& path, int code) {
  return readFailure(path, std::error_code(code, std::generic_category()));
}

// The most bytes this machine could hold at all: its memory and swap together.
std::uintmax_t memoryBytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return UINTMAX_MAX;
  return (static_cast<std::uintmax_t>(info.totalram) + info.totalswap) * std::max<unsigned>(info.mem_unit, 1);
}

}  // namespace

RegularFile RegularFile::open(const std::filesystem::path& path, std::optional<std::uintmax_t> maximumSize) {
  // Non-blocking, so that opening a FIFO with no writer returns at once; the type is then taken
  // from the opened descriptor, never from the name, which another program may swap meanwhile.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    // A socket, or a device with no device behind it, cannot be opened at all ("No such device
    // or address"); either is no regular file, and is refused as one.
    if (errno == ENXIO) throw readFailure(path, FileErrorReason::notARegularFile);
    throw readFailure(path, errno);
  }
  RegularFile file(path, descriptor, 0, maximumSize);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) throw readFailure(path, errno);
  if (S_ISDIR(status.st_mode)) throw readFailure(path, EISDIR);
  if (!S_ISREG(status.st_mode)) throw readFailure(path, FileErrorReason::notARegularFile);
  file.size_ = static_cast<std::uintmax_t>(std::max<off_t>(status.st_size, 0));
  if (maximumSize && file.size_ > *maximumSize) throw readFailure(path, EFBIG);
  // Regular files never block; the flag is cleared so that reads behave as usual anyway.
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) throw readFailure(path, errno);
  return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : path_(std::move(other.path_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      size_(other.size_),
      maximumSize_(other.maximumSize_) {}

RegularFile::~RegularFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::size_t RegularFile::readSome(char* into, std::size_t count) {
  for (;;) {
    const ssize_t read = ::read(descriptor_, into, count);
    if (read >= 0) return static_cast<std::size_t>(read);
    if (errno != EINTR) throw readFailure(path_, errno);
  }
}

std::string RegularFile::readAll() {
  const std::uintmax_t ceiling = std::min(size_ + growthAllowance, maximumSize_.value_or(UINTMAX_MAX));
  std::string bytes;
  // A size beyond memory is refused before asking for it: depending on the system's overcommit
  // the request would succeed and the reading then exhaust memory, and under AddressSanitizer
  // a request that large ends the process instead of failing.
  if (size_ > std::min<std::uintmax_t>(memoryBytes(), bytes.max_size())) throw readFailure(path_, EFBIG);
  try {
    bytes.reserve(static_cast<std::size_t>(size_));
    char buffer[65536];
    for (;;) {
      const std::size_t count = readSome(buffer, sizeof buffer);
      if (count == 0) return bytes;
      if (bytes.size() + count > ceiling) throw readFailure(path_, EFBIG);
      bytes.append(buffer, count);
    }
  } catch (const std::bad_alloc&) {
    // Memory that cannot be had for the bytes is this file being too large to hold here.
    throw readFailure(path_, EFBIG);
  } catch (const std::length_error&) {
    throw readFailure(path_, EFBIG);
  }
}

}  // namespace platform
