#pragma once

// A file-system operation that failed: what was being done, to which path, and the system's
// reason.

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "Platform/Core/Error.hpp"

namespace platform {

// Refusals of this layer's own, for which the system has no error number.
enum class FileErrorReason {
  notARegularFile = 1,  // a device, a FIFO or a socket where a file's bytes were wanted
};

std::error_code make_error_code(FileErrorReason reason);

class FileError : public Error {
 public:
  // `operation` reads as a verb phrase: "write", "create the folder", "find the home folder".
  FileError(std::string operation, std::filesystem::path path, std::error_code code)
      : operation_(std::move(operation)), path_(std::move(path)), code_(code) {}

  // The failure of the system call just made, with errno as the reason.
  static FileError fromErrno(std::string operation, std::filesystem::path path);

  const std::string& operation() const { return operation_; }
  const std::filesystem::path& path() const { return path_; }
  std::error_code code() const { return code_; }
  // Whether the failure says there is no file to read at the path: nothing there (a file on
  // the way included), a folder, or something that is no regular file. Any other (out of
  // descriptors, no permission, an input/output error) says nothing about the file, which a
  // caller must not then discard.
  bool meansNoFile() const;
  // Whether the failure comes from the state of the system rather than from the file: out of
  // descriptors or memory, no permission, no space, a read-only or failing device. The file
  // may well be whole; deleting it to fetch it again would lose it and fix nothing.
  bool isEnvironmental() const;

  // "Cannot write /home/ana/.config/Dorvik/defaults.json: No space left on device"
  std::string localizedDescription() const override;

 private:
  std::string operation_;
  std::filesystem::path path_;
  std::error_code code_;
};

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::FileErrorReason> : std::true_type {};
