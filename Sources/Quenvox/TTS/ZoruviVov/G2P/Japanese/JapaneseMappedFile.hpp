#pragma once

// The bytes of a dictionary file, memory-mapped read-only where the system allows it and read
// into memory otherwise (only regular files either way); or bytes handed over whole. Shared by the values that read them, and
// unmapped when the last one goes.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quenvox {

class JapaneseMappedFile {
 public:
  // Throws the file system's read error (platform::FileError) for a file that cannot be read,
  // and for anything but a regular file (a folder, a device, a FIFO) before reading a byte.
  static std::shared_ptr<const JapaneseMappedFile> open(const std::filesystem::path& url);
  static std::shared_ptr<const JapaneseMappedFile> holding(std::string bytes);

  ~JapaneseMappedFile();
  JapaneseMappedFile(const JapaneseMappedFile&) = delete;
  JapaneseMappedFile& operator=(const JapaneseMappedFile&) = delete;

  std::string_view bytes() const { return bytes_; }
  bool isMapped() const { return mapping_ != nullptr; }

 private:
  JapaneseMappedFile() = default;
  std::string owned_;
  void* mapping_ = nullptr;
  std::size_t mappedSize_ = 0;
  std::string_view bytes_;
};

}  // namespace quenvox
