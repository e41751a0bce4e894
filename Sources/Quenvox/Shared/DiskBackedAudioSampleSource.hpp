#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "Quenvox/Shared/AudioSampleSource.hpp"

namespace quenvox {

class AudioSourceFactory;

// Samples in a temporary file of headerless little-endian 32-bit floats, mapped into memory.
// Copies of a source share the file, which is removed by cleanup() or when the last copy
// goes away (the mapping stays readable until then).
class DiskBackedAudioSampleSource final : public AudioSampleSource {
 public:
  std::span<const std::uint8_t> mappedData() const;
  int floatStride() const { return 4; }
  const std::filesystem::path& fileURL() const;
  std::int64_t sampleCount() const override;
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;
  // Removes the file; errors (such as a file already gone) are ignored.
  void cleanup() const;

 private:
  friend class AudioSourceFactory;
  struct MappedFile;
  // Maps a file the source then owns. Throws platform::FileError.
  static DiskBackedAudioSampleSource map(const std::filesystem::path& file);
  explicit DiskBackedAudioSampleSource(std::shared_ptr<const MappedFile> file) : file_(std::move(file)) {}

  std::shared_ptr<const MappedFile> file_;
};

}  // namespace quenvox
