/*
 * Encodes interleaved float samples into WAV images through WavBuilder, and generates a sine and a
 * seeded noisy tone as test signals.
 */
#include "Support/WavFile.hpp"

#include "Support/WavBuilder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

namespace testsupport {
namespace {

// Writes the lowest `bytes` bytes of the value, least significant first, so sign bits above them
// are dropped; a 16-bit -32767 becomes the bytes 01 80.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string wavFile(const std::vector<float>& interleaved, int channels, int sampleRate, WavEncoding encoding) {
  const int bytesPerSample = encoding == WavEncoding::pcm8 ? 1 : encoding == WavEncoding::pcm16 ? 2
                             : encoding == WavEncoding::pcm24 ? 3 : 4;
  std::string body;
  body.reserve(interleaved.size() * static_cast<std::size_t>(bytesPerSample));
  for (float sample : interleaved) {
    // The clamp applies only to the PCM cases: float32 copies the bits of the unclamped sample, so
    // values outside -1...1 pass through unchanged.
    const double s = std::clamp(static_cast<double>(sample), -1.0, 1.0);
    switch (encoding) {
      // 8-bit PCM is unsigned with 128 as silence: -1 maps to 1, 0 to 128 and 1 to 255.
      case WavEncoding::pcm8: put(body, static_cast<std::uint64_t>(std::lround(s * 127.0 + 128.0)), 1); break;
      case WavEncoding::pcm16: put(body, static_cast<std::uint64_t>(static_cast<std::int64_t>(std::lround(s * 32767.0))), 2); break;
      case WavEncoding::pcm24: put(body, static_cast<std::uint64_t>(static_cast<std::int64_t>(std::lround(s * 8388607.0))), 3); break;
      case WavEncoding::float32: {
        std::uint32_t bits;
        std::memcpy(&bits, &sample, 4);
        put(body, bits, 4);
        break;
      }
    }
  }
  return WavBuilder()
      .format(encoding == WavEncoding::float32 ? 3 : 1, static_cast<std::uint16_t>(channels),
              static_cast<std::uint32_t>(sampleRate), static_cast<std::uint16_t>(bytesPerSample * 8))
      .chunk("data", body)
      .bytes();
}

std::vector<float> sine(double frequency, double seconds, int sampleRate, float amplitude) {
  // The sample count rounds seconds * sampleRate; 0.5 s at 16000 Hz gives 8000 samples.
  std::vector<float> samples(static_cast<std::size_t>(std::lround(seconds * sampleRate)));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate));
  }
  return samples;
}

std::vector<float> speechLike(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The tone advances 0.17 radians per sample whatever the sample rate, and the noise has a
    // standard deviation of 0.05.
    samples[i] = 0.3f * static_cast<float>(std::sin(0.17 * static_cast<double>(i))) + noise(random);
  }
  return samples;
}

}  // namespace testsupport
