#pragma once

// An audio file decoded by libsndfile: WAV, AIFF, FLAC, Ogg Vorbis and Opus, MP3 and the
// other formats it reads, from a path or from bytes in memory. Samples are delivered in
// -1...1, non-finite ones as 0.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "Platform/AudioConversion/AudioFileReader.hpp"

namespace platform {

class AudioFile : public AudioFileReader {
 public:
  // Throws AudioFileError when the file cannot be opened or decoded, or declares a rate or
  // channel count outside AudioFormat's limits; the text names the file and the cause. Only a
  // regular file is opened: a folder, device, FIFO or socket is refused at once, before a byte
  // is read ("Cannot open audio file <path>: Not a regular file").
  static std::unique_ptr<AudioFile> open(const std::filesystem::path& path);
  // The same over a copy of `bytes`, named `name` in errors.
  static std::unique_ptr<AudioFile> openMemory(std::span<const std::uint8_t> bytes, std::string name = "audio data");
  ~AudioFile() override;

  const AudioFormat& processingFormat() const override;
  std::int64_t frameLength() const override;
  std::int64_t framePosition() const override { return position_; }
  std::int64_t read(float* interleaved, std::int64_t frames) override;

 private:
  struct Handle;
  AudioFile(std::unique_ptr<Handle> handle, std::string name);
  // Checks what the decoder found and sets it up; throws AudioFileError.
  static std::unique_ptr<AudioFile> opened(std::unique_ptr<Handle> handle, std::string name);
  std::unique_ptr<Handle> handle_;
  std::string name_;
  std::int64_t position_ = 0;
};

}  // namespace platform
