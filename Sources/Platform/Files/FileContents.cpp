#include "Platform/Files/FileContents.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace platform::FileContents {

std::optional<std::string> read(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;  // the file buffer reports some read errors by throwing
  }
}

}  // namespace platform::FileContents
