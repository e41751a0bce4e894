#include "Platform/AudioConversion/AudioFile.hpp"

#include <dlfcn.h>
#include <mpg123.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "Platform/AudioConversion/AudioFileError.hpp"
#include "Platform/AudioConversion/SampleRange.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Files/RegularFile.hpp"

// libsndfile decodes MPEG audio through libmpg123 and leaves its decoder handles at their
// defaults, under which the decoder writes a line to standard error for every damaged frame it
// meets (thousands for one damaged file), and libsndfile has no setting to change that. So the
// handles it makes are made quiet here: this definition comes before libmpg123's own (the
// program's symbols are looked up first), has that one make the handle and sets MPG123_QUIET
// on it. What the decoder delivers stays the same; only its messages go.
extern "C" mpg123_handle* mpg123_new(const char* decoder, int* error) {
  using New = mpg123_handle* (*)(const char*, int*);
  static const auto library = reinterpret_cast<New>(dlsym(RTLD_NEXT, "mpg123_new"));
  if (!library) {
    if (error) *error = MPG123_ERR;
    return nullptr;
  }
  mpg123_handle* handle = library(decoder, error);
  if (handle) mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  return handle;
}

namespace platform {
namespace {

// What libsndfile reads through its virtual I/O, from a position of its own: bytes in memory
// or a regular file opened here, which stays the only owner of its descriptor (libsndfile's
// own descriptor I/O may close a descriptor it was told to leave open). The length is fixed
// when the source is made.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual sf_count_t length() const = 0;
  // Up to `count` bytes at `offset` into `into`; fewer only where the bytes end or a read
  // fails, which `failure` then tells.
  virtual sf_count_t readAt(sf_count_t offset, void* into, sf_count_t count) = 0;

  sf_count_t position = 0;
  std::error_code failure;
};

class MemoryBytes final : public ByteSource {
 public:
  explicit MemoryBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  sf_count_t length() const override { return static_cast<sf_count_t>(bytes_.size()); }
  sf_count_t readAt(sf_count_t offset, void* into, sf_count_t count) override {
    std::memcpy(into, bytes_.data() + offset, static_cast<std::size_t>(count));
    return count;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

class FileBytes final : public ByteSource {
 public:
  explicit FileBytes(RegularFile file) : file_(std::move(file)) {}
  sf_count_t length() const override { return static_cast<sf_count_t>(file_.size()); }
  sf_count_t readAt(sf_count_t offset, void* into, sf_count_t count) override {
    sf_count_t done = 0;
    while (done < count) {
      const ssize_t got = ::pread(file_.descriptor(), static_cast<char*>(into) + done,
                                  static_cast<std::size_t>(count - done), static_cast<off_t>(offset + done));
      if (got > 0) {
        done += got;
      } else if (got == 0) {
        break;  // the file shrank after it was opened
      } else if (errno != EINTR) {
        failure = std::error_code(errno, std::generic_category());
        break;
      }
    }
    return done;
  }

 private:
  RegularFile file_;
};

sf_count_t sourceLength(void* userData) { return static_cast<ByteSource*>(userData)->length(); }

sf_count_t sourceSeek(sf_count_t offset, int whence, void* userData) {
  auto& source = *static_cast<ByteSource*>(userData);
  sf_count_t target = offset;
  if (whence == SEEK_CUR) target = source.position + offset;
  if (whence == SEEK_END) target = source.length() + offset;
  if (target < 0) return -1;
  source.position = target;  // beyond the end reads as nothing
  return source.position;
}

sf_count_t sourceRead(void* into, sf_count_t count, void* userData) {
  auto& source = *static_cast<ByteSource*>(userData);
  const sf_count_t length = source.length();
  if (count <= 0 || source.position >= length) return 0;
  const sf_count_t got = source.readAt(source.position, into, std::min(count, length - source.position));
  source.position += got;
  return got;
}

sf_count_t sourceWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t sourceTell(void* userData) { return static_cast<ByteSource*>(userData)->position; }

// libsndfile's code for "does not exist or is not a regular file", which its MPEG decoder
// also gives for a file it cannot start decoding. Files are opened here, as regular files,
// before libsndfile sees them, so for libsndfile it only ever means the latter.
constexpr int kNotARegularFile = 7;

// Integer samples stored as they are lie in -1...1 once read as normalised floats; decoders
// of floats and of compressed streams (FLAC among them) may deliver anything.
bool decodesInRange(int format) {
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) return false;
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return true;
    default: return false;
  }
}

// Why libsndfile's last open of `source` failed.
std::string openFailure(const ByteSource& source) {
  if (source.failure) return source.failure.message();
  if (sf_error(nullptr) == kNotARegularFile) return "its audio data cannot be decoded";
  return sf_strerror(nullptr);
}

}  // namespace

struct AudioFile::Handle {
  // What `file` reads from, which outlives it.
  std::unique_ptr<ByteSource> source;
  SNDFILE* file = nullptr;
  SF_INFO info{};
  std::optional<AudioFormat> format;
  ~Handle() {
    if (file) sf_close(file);
  }
};

AudioFile::AudioFile(std::unique_ptr<Handle> handle, std::string name) : handle_(std::move(handle)), name_(std::move(name)) {}

AudioFile::~AudioFile() = default;

std::unique_ptr<AudioFile> AudioFile::open(const std::filesystem::path& path) {
  auto handle = std::make_unique<Handle>();
  // Opened as a regular file first: libsndfile's own open would wait on a FIFO for ever.
  try {
    handle->source = std::make_unique<FileBytes>(RegularFile::open(path));
  } catch (const FileError& failure) {
    throw AudioFileError("Cannot open audio file " + path.string() + ": " + failure.code().message());
  }
  return opened(std::move(handle), path.string());
}

std::unique_ptr<AudioFile> AudioFile::openMemory(std::span<const std::uint8_t> bytes, std::string name) {
  auto handle = std::make_unique<Handle>();
  handle->source = std::make_unique<MemoryBytes>(bytes);
  return opened(std::move(handle), std::move(name));
}

std::unique_ptr<AudioFile> AudioFile::opened(std::unique_ptr<Handle> handle, std::string name) {
  static SF_VIRTUAL_IO io{sourceLength, sourceSeek, sourceRead, sourceWrite, sourceTell};
  handle->file = sf_open_virtual(&io, SFM_READ, &handle->info, handle->source.get());
  if (!handle->file) throw AudioFileError("Cannot open audio file " + name + ": " + openFailure(*handle->source));
  const auto& info = handle->info;
  if (info.channels < 1 || static_cast<std::uint32_t>(info.channels) > AudioFormat::maxChannels) {
    throw AudioFileError("Cannot read audio file " + name + ": unsupported channel count " + std::to_string(info.channels));
  }
  handle->format = AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, info.samplerate,
                                     static_cast<std::uint32_t>(info.channels), false);
  if (!handle->format) {
    throw AudioFileError("Cannot read audio file " + name + ": unsupported sample rate " + std::to_string(info.samplerate));
  }
  if (info.frames < 0) throw AudioFileError("Cannot read audio file " + name + ": negative frame count");
  // Integer data read as float is scaled to -1...1, never renormalised to the file's peak.
  sf_command(handle->file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  return std::unique_ptr<AudioFile>(new AudioFile(std::move(handle), std::move(name)));
}

const AudioFormat& AudioFile::processingFormat() const { return *handle_->format; }

std::int64_t AudioFile::frameLength() const { return handle_->info.frames; }

std::int64_t AudioFile::read(float* interleaved, std::int64_t frames) {
  if (frames <= 0) return 0;
  const sf_count_t got = sf_readf_float(handle_->file, interleaved, frames);
  const auto& failure = handle_->source->failure;
  if (failure || sf_error(handle_->file) != SF_ERR_NO_ERROR) {
    throw AudioFileError("Cannot read audio file " + name_ + " at frame " + std::to_string(position_) + ": " +
                         (failure ? failure.message() : sf_strerror(handle_->file)));
  }
  const std::int64_t read = std::max<sf_count_t>(got, 0);
  position_ += read;
  // A stream that breaks off before the frames its header counts is damaged, not short
  // (libsndfile counts SF_COUNT_MAX frames for a stream whose length it cannot know).
  if (read < frames && position_ < frameLength() && frameLength() != unknownFrameLength) {
    throw AudioFileError("Cannot read audio file " + name_ + ": the audio ends at frame " + std::to_string(position_) +
                         " of the " + std::to_string(frameLength()) + " its header declares");
  }
  // Damaged compressed streams decode to values far beyond full scale.
  if (!decodesInRange(handle_->info.format)) {
    clampToUnitRange({interleaved, static_cast<std::size_t>(read) * handle_->format->channelCount()});
  }
  return read;
}

}  // namespace platform
