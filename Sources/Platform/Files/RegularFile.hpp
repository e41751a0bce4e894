#pragma once

// A regular file opened for reading, and only that: a device (a link to /dev/zero), a FIFO or
// a socket is refused when opened, without blocking and before a byte is read, so a reader
// cannot be made to wait forever or to read without end. The size is the one the opened file
// reported, so checking it cannot race with the path being replaced.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace platform {

class RegularFile {
 public:
  // Bytes a file may grow by while it is read before the read is refused.
  static constexpr std::uintmax_t growthAllowance = 65536;

  // Opens the file at `path` (links followed). Throws FileError("read") with the reason: the
  // system's (no such file, a folder, no permission), FileErrorReason::notARegularFile, or
  // std::errc::file_too_large when the file holds more than `maximumSize` bytes.
  static RegularFile open(const std::filesystem::path& path, std::optional<std::uintmax_t> maximumSize = std::nullopt);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int descriptor() const { return descriptor_; }
  std::uintmax_t size() const { return size_; }

  // Up to `count` bytes from the current offset into `into`, which moves past them; 0 at the
  // end. Read failures throw FileError("read") with the system's reason.
  std::size_t readSome(char* into, std::size_t count);

  // Every byte from the current offset to the end, which moves there. A file that grows while
  // read by more than the allowance, or past the maximum size, is refused with
  // std::errc::file_too_large rather than read on, and so is one this process cannot hold: one
  // larger than the machine's memory and swap (before a byte is read), or one whose bytes get
  // no memory (never std::bad_alloc). Other read failures throw FileError("read") with the
  // system's reason.
  std::string readAll();

 private:
  RegularFile(std::filesystem::path path, int descriptor, std::uintmax_t size, std::optional<std::uintmax_t> maximumSize)
      : path_(std::move(path)), descriptor_(descriptor), size_(size), maximumSize_(maximumSize) {}

  std::filesystem::path path_;
  int descriptor_ = -1;
  std::uintmax_t size_ = 0;
  std::optional<std::uintmax_t> maximumSize_;
};

}  // namespace platform
