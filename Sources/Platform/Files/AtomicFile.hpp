#pragma once

#include <filesystem>
#include <string_view>

namespace platform::AtomicFile {

// Replaces the file at `path` with `bytes` so that readers, and the file after a crash, see
// either the old contents or the new ones, never a part: the bytes go to a temporary file in
// the same folder, which is flushed to the disk and renamed over `path`. Missing parent
// folders are created. A replaced file keeps its permissions; a new one is readable by its
// owner only. Throws FileError; then `path` is as it was and no temporary file is left.
void write(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform::AtomicFile
