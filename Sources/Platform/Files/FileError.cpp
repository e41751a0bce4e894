/*
 * Implements FileError: the category for this layer's own reasons, errno capture, and the
 * predicates callers use to decide whether to discard, keep or report a file that failed.
 */
#include "Platform/Files/FileError.hpp"

#include <cerrno>
#include <string>

namespace platform {

namespace {

class FileErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "file"; }
  std::string message(int value) const override {
    switch (static_cast<FileErrorReason>(value)) {
      case FileErrorReason::notARegularFile: return "Not a regular file";
    }
    return "Unknown file error " + std::to_string(value);
  }
};

}  // namespace

std::error_code make_error_code(FileErrorReason reason) {
  // There is one category object for the process. Error codes compare categories by address, so a
  // second instance would make equal reasons unequal.
  static const FileErrorCategory category;
  return {static_cast<int>(reason), category};
}

FileError FileError::fromErrno(std::string operation, std::filesystem::path path) {
  return FileError(std::move(operation), std::move(path), std::error_code(errno, std::generic_category()));
}

bool FileError::meansNoFile() const {
  return code_ == std::errc::no_such_file_or_directory || code_ == std::errc::not_a_directory ||
         code_ == std::errc::is_a_directory || code_ == FileErrorReason::notARegularFile;
}

bool FileError::isEnvironmental() const {
  // Only errno values qualify, so a FileErrorReason such as notARegularFile is never
  // environmental.
  if (code_.category() != std::generic_category() && code_.category() != std::system_category()) return false;
  switch (code_.value()) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EIO:
    case EACCES:
    case EPERM:
    case ENOSPC:
    case EDQUOT:
    case EROFS: return true;
    default: return false;
  }
}

std::string FileError::localizedDescription() const {
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + string.
  std::string text = "Cannot ";
  text += operation_;
  // An empty path is left out, so the home-folder failure reads "Cannot find the home folder: No
  // such file or directory".
  if (!path_.empty()) text.append(" ").append(path_.string());
  return text.append(": ").append(code_.message());
}

}  // namespace platform
