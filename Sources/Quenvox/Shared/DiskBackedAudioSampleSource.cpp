/*
 * Maps a file of raw floats read-only and wraps it in a shared MappedFile, so every copy of a
 * source reads the same mapping. The file is unmapped and deleted when the last copy releases it,
 * or deleted early by cleanup().
 */
#include "Quenvox/Shared/DiskBackedAudioSampleSource.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Platform/Files/FileError.hpp"
#include "Quenvox/Shared/ArrayAudioSampleSource.hpp"

namespace quenvox {

struct DiskBackedAudioSampleSource::MappedFile {
  std::filesystem::path path;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;

  ~MappedFile() {
    if (bytes) munmap(const_cast<std::uint8_t*>(bytes), size);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

DiskBackedAudioSampleSource DiskBackedAudioSampleSource::map(const std::filesystem::path& file) {
  auto mapped = std::make_shared<MappedFile>();
  mapped->path = file;  // from here on the file goes with `mapped`
  // Because the path was set first, a throw below destroys mapped and so deletes the file.
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw platform::FileError::fromErrno("open", file);
  struct stat status {};
  if (fstat(descriptor, &status) != 0) {
    const auto failure = platform::FileError::fromErrno("read the size of", file);
    ::close(descriptor);
    throw failure;
  }
  mapped->size = static_cast<std::size_t>(status.st_size);
  // mmap rejects a zero length, so an empty file keeps a null pointer and size 0, giving an empty
  // span and no samples.
  if (mapped->size > 0) {
    void* memory = mmap(nullptr, mapped->size, PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (memory == MAP_FAILED) {
      const auto failure = platform::FileError::fromErrno("map", file);
      ::close(descriptor);
      throw failure;
    }
    mapped->bytes = static_cast<const std::uint8_t*>(memory);
  }
  ::close(descriptor);
  return DiskBackedAudioSampleSource(std::move(mapped));
}

std::span<const std::uint8_t> DiskBackedAudioSampleSource::mappedData() const { return {file_->bytes, file_->size}; }

const std::filesystem::path& DiskBackedAudioSampleSource::fileURL() const { return file_->path; }

// Four bytes per sample; trailing bytes that do not fill a float are ignored, so 10 bytes give 2
// samples.
std::int64_t DiskBackedAudioSampleSource::sampleCount() const { return static_cast<std::int64_t>(file_->size / 4); }

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
  // The mapping is page-aligned, so its floats are aligned too.
  copySampleRun(reinterpret_cast<const float*>(file_->bytes), sampleCount(), destination, offset, count);
}

void DiskBackedAudioSampleSource::cleanup() const {
  std::error_code ignored;
  std::filesystem::remove(file_->path, ignored);
}

}  // namespace quenvox
