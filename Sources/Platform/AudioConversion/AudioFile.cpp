#include "Platform/AudioConversion/AudioFile.hpp"

#include <dlfcn.h>
#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <optional>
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

// Bytes in memory read through libsndfile's virtual I/O.
struct MemorySource {
  std::vector<std::uint8_t> bytes;
  sf_count_t position = 0;
};

sf_count_t memoryLength(void* source) { return static_cast<sf_count_t>(static_cast<MemorySource*>(source)->bytes.size()); }

sf_count_t memorySeek(sf_count_t offset, int whence, void* userData) {
  auto& source = *static_cast<MemorySource*>(userData);
  const auto size = static_cast<sf_count_t>(source.bytes.size());
  sf_count_t target = offset;
  if (whence == SEEK_CUR) target = source.position + offset;
  if (whence == SEEK_END) target = size + offset;
  if (target < 0) return -1;
  source.position = target;  // beyond the end reads as nothing
  return source.position;
}

sf_count_t memoryRead(void* destination, sf_count_t count, void* userData) {
  auto& source = *static_cast<MemorySource*>(userData);
  const auto size = static_cast<sf_count_t>(source.bytes.size());
  if (count <= 0 || source.position >= size) return 0;
  const sf_count_t available = std::min(count, size - source.position);
  std::memcpy(destination, source.bytes.data() + source.position, static_cast<std::size_t>(available));
  source.position += available;
  return available;
}

sf_count_t memoryWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t memoryTell(void* userData) { return static_cast<MemorySource*>(userData)->position; }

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

// Why libsndfile's last open failed.
std::string openFailure() {
  if (sf_error(nullptr) == kNotARegularFile) return "its audio data cannot be decoded";
  return sf_strerror(nullptr);
}

}  // namespace

struct AudioFile::Handle {
  // What `file` reads from, which outlives it: a regular file opened here, or bytes in memory.
  std::optional<RegularFile> source;
  std::unique_ptr<MemorySource> memory;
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
    handle->source.emplace(RegularFile::open(path));
  } catch (const FileError& failure) {
    throw AudioFileError("Cannot open audio file " + path.string() + ": " + failure.code().message());
  }
  handle->file = sf_open_fd(handle->source->descriptor(), SFM_READ, &handle->info, SF_FALSE);
  return opened(std::move(handle), path.string());
}

std::unique_ptr<AudioFile> AudioFile::openMemory(std::span<const std::uint8_t> bytes, std::string name) {
  auto handle = std::make_unique<Handle>();
  handle->memory = std::make_unique<MemorySource>();
  handle->memory->bytes.assign(bytes.begin(), bytes.end());
  static SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
  handle->file = sf_open_virtual(&io, SFM_READ, &handle->info, handle->memory.get());
  return opened(std::move(handle), std::move(name));
}

std::unique_ptr<AudioFile> AudioFile::opened(std::unique_ptr<Handle> handle, std::string name) {
  if (!handle->file) throw AudioFileError("Cannot open audio file " + name + ": " + openFailure());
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
  if (sf_error(handle_->file) != SF_ERR_NO_ERROR) {
    throw AudioFileError("Cannot read audio file " + name_ + " at frame " + std::to_string(position_) + ": " +
                         sf_strerror(handle_->file));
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
