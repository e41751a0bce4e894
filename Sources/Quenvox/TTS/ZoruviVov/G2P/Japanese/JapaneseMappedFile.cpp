#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseMappedFile.hpp"

#include <sys/mman.h>

#include "Platform/Files/RegularFile.hpp"

namespace quenvox {

std::shared_ptr<const JapaneseMappedFile> JapaneseMappedFile::open(const std::filesystem::path& url) {
  std::shared_ptr<JapaneseMappedFile> file(new JapaneseMappedFile());
  // Only a regular file gets this far: a folder, a device or a FIFO fails here, at once.
  auto opened = platform::RegularFile::open(url);
  if (opened.size() > 0) {
    // Left unguarded: truncating the file in place while mapped ends the process (SIGBUS), but
    // the cache replaces files by rename, which leaves a mapping intact; only an outside writer can.
    void* mapping = ::mmap(nullptr, static_cast<std::size_t>(opened.size()), PROT_READ, MAP_PRIVATE,
                           opened.descriptor(), 0);
    if (mapping != MAP_FAILED) {
      file->mapping_ = mapping;
      file->mappedSize_ = static_cast<std::size_t>(opened.size());
      file->bytes_ = std::string_view(static_cast<const char*>(mapping), file->mappedSize_);
    }
  }
  if (!file->mapping_) {
    // Empty files and systems that refuse the mapping are read whole from the same descriptor.
    file->owned_ = opened.readAll();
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
