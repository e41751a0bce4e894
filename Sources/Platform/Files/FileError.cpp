#include "Platform/Files/FileError.hpp"

namespace platform {

std::string FileError::localizedDescription() const {
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + string.
  std::string text = "Cannot ";
  text += operation_;
  if (!path_.empty()) text.append(" ").append(path_.string());
  return text.append(": ").append(code_.message());
}

}  // namespace platform
