#pragma once

// The fuzz targets whose readers take a path: a folder of the process's own for the input's
// file (in memory where the machine offers /dev/shm, as each input rewrites it), removed when
// the process ends.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace fuzzing {

// Made on first use. The path is never destroyed, so the exit handler may still read it.
inline const std::filesystem::path& inputFolder() {
  namespace fs = std::filesystem;
  static const fs::path* folder = [] {
    std::error_code error;
    const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "fuzz-input-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const auto* made = new fs::path(pattern);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(inputFolder(), ignored);
    });
    return made;
  }();
  return *folder;
}

// The input written to `name` in that folder, replacing the last one.
inline std::filesystem::path writeInput(const std::uint8_t* data, std::size_t size, const std::string& name) {
  const auto file = inputFolder() / name;
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return file;
}

}  // namespace fuzzing
