#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseMappedFile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Files/FileContents.hpp"

namespace quenvox {

std::shared_ptr<const JapaneseMappedFile> JapaneseMappedFile::open(const std::filesystem::path& url) {
  std::shared_ptr<JapaneseMappedFile> file(new JapaneseMappedFile());
  const int descriptor = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (descriptor >= 0 && ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    void* mapping = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (mapping != MAP_FAILED) {
      file->mapping_ = mapping;
      file->mappedSize_ = static_cast<std::size_t>(status.st_size);
      file->bytes_ = std::string_view(static_cast<const char*>(mapping), file->mappedSize_);
    }
  }
  if (descriptor >= 0) ::close(descriptor);
  if (!file->mapping_) {
    // Empty files, special files and systems that refuse the mapping are read whole; a file
    // that cannot be read fails here with the file system's own error.
    file->owned_ = platform::FileContents::readOrThrow(url);
    file->bytes_ = file->owned_;
  }
  return file;
}

std::shared_ptr<const JapaneseMappedFile> JapaneseMappedFile::holding(std::string bytes) {
  std::shared_ptr<JapaneseMappedFile> file(new JapaneseMappedFile());
  file->owned_ = std::move(bytes);
  file->bytes_ = file->owned_;
  return file;
}

JapaneseMappedFile::~JapaneseMappedFile() {
  if (mapping_) ::munmap(mapping_, mappedSize_);
}

}  // namespace quenvox
