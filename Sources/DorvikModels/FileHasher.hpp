#pragma once

#include <filesystem>
#include <string>

namespace dorvik::FileHasher {

// Size of one read: files of several gigabytes are hashed in constant memory.
inline constexpr std::size_t chunkBytes = 1 << 20;

// The SHA-256 digest of the file's contents as 64 lower-case hexadecimal digits. Throws
// platform::FileError when the file cannot be opened or read; a symbolic link in the last
// component is not followed.
std::string sha256(const std::filesystem::path& file);

}  // namespace dorvik::FileHasher
