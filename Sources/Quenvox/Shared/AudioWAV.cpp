/*
 * Writes the 44-byte RIFF header, with every multi-byte field little-endian through put16 and
 * put32, then one 16-bit sample per input. Before that it checks that the rate and the byte counts
 * fit the header's 32-bit fields.
 */
#include "Quenvox/Shared/AudioWAV.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "Quenvox/Shared/AudioConverterError.hpp"

namespace quenvox::AudioWAV {
namespace {

void put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::int16_t quantize(float sample) {
  if (std::isnan(sample)) return 0;
  if (sample >= 1.0f) return 32767;
  // Scales by 32767 and truncates toward zero: -1 gives -32767 and 0.5 gives 16383, so -32768 is
  // never produced.
  return static_cast<std::int16_t>(std::fmax(sample, -1.0f) * 32767.0f);
}

}  // namespace

std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize) {
  if (!std::isfinite(sampleRate) || sampleRate < 0 || sampleRate >= 2147483648.0) {
    throw AudioConverterError::conversionFailed("a WAV file cannot hold the sample rate " + std::to_string(sampleRate));
  }
  const std::uint64_t dataSize = std::uint64_t{2} * samples.size();
  // The RIFF size field holds 36 + dataSize, so dataSize must stay below 2^32 - 36.
  if (dataSize >= (std::uint64_t{1} << 32) - 36) {
    throw AudioConverterError::conversionFailed("a WAV file cannot hold " + std::to_string(samples.size()) + " samples");
  }

  float peak = 0;
  for (float sample : samples) peak = std::fmax(peak, std::fabs(sample));  // fmax skips NaN
  // A peak of 0 (all silence or NaN) leaves samples unscaled, which avoids dividing by zero.
  const bool scale = normalize && peak > 0;

  std::vector<std::uint8_t> image(44 + dataSize);
  std::uint8_t* header = image.data();
  std::memcpy(header, "RIFF", 4);
  put32(header + 4, static_cast<std::uint32_t>(36 + dataSize));
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  put32(header + 16, 16);
  put16(header + 20, 1);  // PCM
  put16(header + 22, 1);  // mono
  put32(header + 24, static_cast<std::uint32_t>(sampleRate));
  // Byte rate: two bytes per mono frame.
  put32(header + 28, static_cast<std::uint32_t>(2 * sampleRate));
  put16(header + 32, 2);
  put16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  put32(header + 40, static_cast<std::uint32_t>(dataSize));

  std::uint8_t* out = image.data() + 44;
  for (float sample : samples) {
    // The cast to unsigned keeps the two's-complement bits of negative samples.
    const auto value = static_cast<std::uint16_t>(quantize(scale ? sample / peak : sample));
    put16(out, value);
    out += 2;
  }
  return image;
}

}  // namespace quenvox::AudioWAV
