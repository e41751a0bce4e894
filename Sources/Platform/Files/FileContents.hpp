#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::FileContents {

// Every byte of the regular file at `path` (links followed); nothing when there is no regular
// file there, it holds more than `maximumSize` bytes or than this process can hold, or it
// cannot be read to its end. Never throws for a file-system failure, nor std::bad_alloc for a
// file too large.
std::optional<std::string> read(const std::filesystem::path& path,
                                std::optional<std::uintmax_t> maximumSize = std::nullopt);

// Every byte of the regular file at `path` (links followed), which is opened without blocking
// and checked before a byte is read (RegularFile). Throws FileError("read") with the reason: no
// such file, a folder (is a directory), a device, FIFO or socket
// (FileErrorReason::notARegularFile), more than `maximumSize` bytes, more than this process can
// hold (beyond the machine's memory, or bytes that get no memory: never std::bad_alloc) or a
// file that keeps growing while read (file too large), no permission, an input/output error.
std::string readOrThrow(const std::filesystem::path& path, std::optional<std::uintmax_t> maximumSize = std::nullopt);

}  // namespace platform::FileContents
