/*
 * Turns an audio file into a temporary raw file of mono 32-bit float samples at a target rate,
 * then maps it as a disk-backed sample source. makeDiskBackedSource validates the rate, creates
 * the file through PendingFile, and streams converted blocks straight to disk with
 * streamConversion. The file is deleted on any failure before it is handed to the mapped source,
 * and errors leave as AudioSourceError.
 */
#include "Quenvox/Shared/AudioSourceFactory.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Platform/AudioConversion/AudioFile.hpp"
#include "Platform/AudioConversion/MonoFileStream.hpp"
#include "Platform/AudioConversion/SampleRateConverter.hpp"
#include "Platform/Files/FileError.hpp"
#include "Quenvox/Shared/AudioSourceError.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {
namespace {

// Frames read per block by the mono stream; this number also appears in the allocation failure
// message.
constexpr std::int64_t kInputFrames = 16384;

// Random version-4 UUID text in uppercase hex, with dashes before bytes 4, 6, 8 and 10, giving
// each temporary file a distinct name.
std::string uuidText() {
  std::random_device device;
  std::uint8_t bytes[16];
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02X}", bytes[i]);
  }
  return text;
}

// Uses the platform error's localized text when available; any other exception supplies its what()
// string.
std::string describe(const std::exception& failure) {
  if (const auto* error = dynamic_cast<const platform::Error*>(&failure)) return error->localizedDescription();
  return failure.what();
}

// The temporary file while it is being written: removed unless handed over to a source.
class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~PendingFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (owned_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // O_EXCL makes creation fail when the name already exists, so an existing file is never taken
  // over; the file is owned, and later removed, only if this call succeeds.
  bool create() {
    descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    owned_ = descriptor_ >= 0;
    return owned_;
  }

  // Loops because write may store fewer bytes than requested; EINTR is retried, and a zero-byte
  // write is reported as an I/O error so the loop cannot spin forever.
  void write(const float* samples, std::size_t count) {
    const auto* bytes = reinterpret_cast<const char*>(samples);
    std::size_t left = count * sizeof(float);
    while (left > 0) {
      const ssize_t written = ::write(descriptor_, bytes, left);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) throw platform::FileError::fromErrno("write", path_);
      if (written == 0) throw platform::FileError("write", path_, std::make_error_code(std::errc::io_error));
      bytes += written;
      left -= static_cast<std::size_t>(written);
    }
  }

  void close() {
    // The descriptor is cleared before closing, so the destructor never closes it a second time,
    // even when close fails and throws.
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0) throw platform::FileError::fromErrno("write", path_);
  }

  // After this call the destructor leaves the file on disk for the source that mapped it.
  void handOver() { owned_ = false; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int descriptor_ = -1;
  bool owned_ = false;
};

// Reads the file block by block, averages its channels, converts the rate and appends the
// samples to `out`; returns how many were written.
std::int64_t streamConversion(platform::AudioFileReader& reader, platform::SampleRateConverter* converter,
                              PendingFile& out) {
  std::optional<platform::MonoFileStream> stream;
  try {
    stream.emplace(reader, converter, kInputFrames);
  } catch (const std::bad_alloc&) {
    throw AudioSourceError::processingFailed(fmt::format("Failed to allocate input buffer ({} frames)", kInputFrames));
  }
  std::vector<float> converted;
  std::int64_t total = 0;
  for (;;) {
    try {
      if (!stream->appendNext(converted)) return total;
    } catch (const platform::Error& error) {
      throw AudioSourceError::processingFailed("Failed while reading audio: " + error.localizedDescription());
    } catch (const std::runtime_error& error) {
      throw AudioSourceError::processingFailed(std::string("Audio conversion failed: ") + error.what());
    }
    out.write(converted.data(), converted.size());
    total += static_cast<std::int64_t>(converted.size());
    // Clearing keeps the vector's capacity, so blocks of similar size reuse one buffer.
    converted.clear();
  }
}

}  // namespace

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

AudioSourceFactory::DiskBackedSource AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& from,
                                                                              int targetSampleRate) const {
  const auto start = std::chrono::steady_clock::now();
  try {
    const auto reader = platform::AudioFile::open(from);
    const auto& input = reader->processingFormat();
    // Checks the target rate by building a mono float format for it; a rate the platform rejects
    // stops here, before any file is created.
    if (!platform::AudioFormat::make(platform::AudioCommonFormat::pcmFormatFloat32, targetSampleRate, 1, false)) {
      throw AudioSourceError::processingFailed("Unsupported target sample rate " + std::to_string(targetSampleRate));
    }
    const double outputRate = targetSampleRate;

    std::error_code error;
    const auto directory = std::filesystem::temp_directory_path(error);
    // Falls back to /tmp when the system temp directory cannot be determined.
    PendingFile file((error ? std::filesystem::path("/tmp") : directory) /
                     ("quenvox-streaming-" + uuidText() + ".raw"));
    if (!file.create()) {
      throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + file.path().string());
    }

    std::optional<platform::SampleRateConverter> converter;
    // No converter is made when the rates already match; streamConversion then receives nullptr.
    if (input.sampleRate() != outputRate) {
      try {
        converter.emplace(input.sampleRate(), outputRate, platform::SampleRateConverter::Quality::high);
      } catch (const std::invalid_argument&) {
        throw AudioSourceError::processingFailed("Unsupported audio format " + input.description() +
                                                 "; failed to create converter");
      }
    }
    logger_.debug(fmt::format("Streaming conversion {}Hz×{}ch → {}Hz×1ch", decimalText(input.sampleRate()),
                              input.channelCount(), decimalText(outputRate)));

    std::int64_t written = 0;
    try {
      written = streamConversion(*reader, converter ? &*converter : nullptr, file);
    } catch (const std::exception& failure) {
      logger_.error("Streaming conversion failed before file mapping: " + describe(failure));
      // Rethrown unchanged; an exception that is not an AudioSourceError is logged again and
      // wrapped by the outer handler.
      throw;
    }
    // A failed close is reported here, before the file is mapped.
    file.close();

    const auto size = std::filesystem::file_size(file.path(), error);
    if (!error) logger_.debug(fmt::format("Streaming audio temp file size={} bytes", size));
    logger_.debug(fmt::format("Streaming audio total samples={}", written));

    // If mapping throws, the file is still owned, and the PendingFile destructor deletes it.
    auto source = DiskBackedAudioSampleSource::map(file.path());
    file.handOver();
    // A mismatch between the mapped and written sample counts is only logged; the mapped source is
    // returned anyway.
    if (source.sampleCount() != written) {
      logger_.warning(fmt::format("Mapped sample count mismatch (reported={}, tracked={}); continuing",
                                  source.sampleCount(), written));
    }
    const double loadDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return DiskBackedSource{std::move(source), loadDuration};
  } catch (const AudioSourceError&) {
    throw;
  } catch (const std::exception& failure) {
    const std::string description = describe(failure);
    logger_.error("Streaming audio source creation failed: " + description);
    throw AudioSourceError::processingFailed(description);
  }
}

}  // namespace quenvox
