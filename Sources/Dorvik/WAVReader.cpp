/*
 * Reads the samples of a RIFF WAVE file by walking its chunks in order. The last "fmt " chunk seen
 * before "data" sets the format. The first "data" chunk is checked against 16 kHz mono 16-bit PCM
 * and converted at once, so chunks after it are never read.
 */
#include "Dorvik/WAVReader.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "Dorvik/WAVError.hpp"

namespace dorvik::WAVReader {

namespace {

// Offsets are 64-bit: a chunk start plus a 32-bit size plus its header and pad byte cannot
// wrap, so every step moves forward and the walk ends at the end of the bytes.
std::uint16_t le16(std::string_view b, std::uint64_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}

std::uint32_t le32(std::string_view b, std::uint64_t at) {
  return std::uint32_t{le16(b, at)} | std::uint32_t{le16(b, at + 2)} << 16;
}

struct Format {
  std::uint16_t audioFormat;
  std::uint16_t channels;
  std::uint32_t sampleRate;
  std::uint16_t bitsPerSample;
};

}  // namespace

std::vector<float> samples16kMono(std::string_view bytes) {
  const std::uint64_t size = bytes.size();
  // Only the two tags are checked; the RIFF size field at offset 4 is not read.
  if (size < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") throw WAVError::notRIFFWave();
  // Fewer than 20 bytes cannot hold even one 8-byte chunk header after the 12-byte RIFF header.
  if (size < 20) throw WAVError::missingChunk("fmt ");

  std::optional<Format> format;
  // The walk stops once fewer than 8 bytes remain for a chunk header.
  for (std::uint64_t chunk = 12; chunk + 8 <= size;) {
    const auto id = bytes.substr(chunk, 4);
    const std::uint64_t bodySize = le32(bytes, chunk + 4);
    const std::uint64_t body = chunk + 8;
    if (id == "fmt ") {
      // Both the declared size and the bytes present must cover the 16 bytes read, whose last
      // field, bits per sample, sits at offset 14.
      if (bodySize < 16 || size - body < 16) throw WAVError::unsupportedFormat("short fmt chunk");
      format = Format{le16(bytes, body), le16(bytes, body + 2), le32(bytes, body + 4), le16(bytes, body + 14)};
    } else if (id == "data") {
      if (!format) throw WAVError::missingChunk("fmt ");
      if (format->audioFormat != 1 || format->channels != 1 || format->sampleRate != 16000 || format->bitsPerSample != 16) {
        throw WAVError::unsupportedFormat(
            "need 16 kHz mono 16-bit PCM, got " + std::to_string(format->sampleRate) + " Hz, " +
            std::to_string(format->channels) + " ch, " + std::to_string(format->bitsPerSample) + " bit, format " +
            std::to_string(format->audioFormat));
      }
      // The declared size is capped by the bytes present: a size of 1000 with 101 bytes left gives
      // 50 samples.
      const std::uint64_t available = std::min(bodySize, size - body);
      std::vector<float> samples(available / 2);  // a last odd byte is no sample
      for (std::size_t i = 0; i < samples.size(); ++i) {
        // The unsigned value is read back as signed: 0x8000 becomes -32768, giving -1.0, and
        // 0x7FFF gives 32767/32768, just under 1.
        samples[i] = static_cast<float>(static_cast<std::int16_t>(le16(bytes, body + 2 * i))) / 32768.0f;
      }
      return samples;
    }
    // Chunk bodies are padded to even length: a 5-byte body puts the next chunk 8 + 5 + 1 = 14
    // bytes further on.
    chunk = body + bodySize + (bodySize & 1);
  }
  // The missing chunk named depends on whether a format was seen before the bytes ran out.
  throw WAVError::missingChunk(format ? "data" : "fmt ");
}

}  // namespace dorvik::WAVReader
