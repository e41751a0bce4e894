/*
 * Encodes float samples into FLAC, MP3 or Ogg Vorbis images entirely in memory. libsndfile's
 * virtual I/O callbacks read, write and seek inside a MemoryFile that grows whenever a write
 * reaches past its end. encodedAudio opens the encoder on that MemoryFile, writes every frame and
 * closes it, and only then returns the buffer.
 */
#include "Support/EncodedAudio.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testsupport {
namespace {

// A growing file in memory behind libsndfile's virtual I/O; encoders seek back to finish
// their headers.
struct MemoryFile {
  std::string bytes;
  sf_count_t position = 0;
};

MemoryFile& file(void* userData) { return *static_cast<MemoryFile*>(userData); }

sf_count_t length(void* userData) { return static_cast<sf_count_t>(file(userData).bytes.size()); }

sf_count_t seek(sf_count_t offset, int whence, void* userData) {
  auto& f = file(userData);
  // SEEK_SET counts from 0. From position 10, SEEK_CUR with -4 gives 6, and SEEK_END with 0 gives
  // the size.
  const sf_count_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? length(userData) : 0;
  // A target before the start is refused with -1, and the position stays where it was. Targets
  // past the end are allowed.
  if (base + offset < 0) return -1;
  f.position = base + offset;
  return f.position;
}

sf_count_t read(void* destination, sf_count_t count, void* userData) {
  auto& f = file(userData);
  // With 100 bytes, position 90 and count 32, 10 bytes are copied. A position at or past the end
  // copies none.
  const sf_count_t available = std::clamp<sf_count_t>(length(userData) - f.position, 0, count);
  std::memcpy(destination, f.bytes.data() + f.position, static_cast<std::size_t>(available));
  f.position += available;
  return available;
}

sf_count_t write(const void* source, sf_count_t count, void* userData) {
  auto& f = file(userData);
  const auto end = static_cast<std::size_t>(f.position + count);
  // When a seek went past the end, resize fills the gap with zero bytes.
  if (end > f.bytes.size()) f.bytes.resize(end);
  std::memcpy(f.bytes.data() + f.position, source, static_cast<std::size_t>(count));
  f.position += count;
  return count;
}

sf_count_t tell(void* userData) { return file(userData).position; }

int sndfileFormat(AudioContainer container) {
  switch (container) {
    case AudioContainer::flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioContainer::mp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case AudioContainer::oggVorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  }
  // Reached only for a value outside the enumerators; format 0 makes sf_open_virtual fail, which
  // throws below.
  return 0;
}

}  // namespace

std::string encodedAudio(AudioContainer container, const std::vector<float>& interleaved, int channels, int sampleRate) {
  MemoryFile memory;
  SF_VIRTUAL_IO io{length, seek, read, write, tell};
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = sndfileFormat(container);
  SNDFILE* encoder = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  // With a null handle, sf_strerror reports why the last open failed.
  if (!encoder) throw std::runtime_error(std::string("cannot encode test audio: ") + sf_strerror(nullptr));
  // Frames are samples divided by channels, so 200 samples in stereo give 100 frames. A partial
  // last frame is dropped by the integer division.
  sf_writef_float(encoder, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
  // Closing finishes the encoding, including headers that need a seek back, before the buffer is
  // copied out.
  sf_close(encoder);
  return memory.bytes;
}

}  // namespace testsupport
