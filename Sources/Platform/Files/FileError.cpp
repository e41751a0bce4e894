#include "Platform/Files/FileError.hpp"

#include <cerrno>

namespace platform {

FileError FileError::fromErrno(std::string operation, std::filesystem::path path) {
  return FileError(std::move(operation), std::move(path), std::error_code(errno, std::generic_category()));
}

std::string FileError::localizedDescription() const {
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + string.
  std::string text = "Cannot ";
  text += operation_;
  if (!path_.empty()) text.append(" ").append(path_.string());
  return text.append(": ").append(code_.message());
}

}  // namespace platform
