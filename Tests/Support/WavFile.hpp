#pragma once

// WAV file images for tests: PCM of 8 (unsigned), 16 or 24 bits, or 32-bit float, any rate
// and channel count, from interleaved float samples in -1...1.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

enum class WavEncoding { pcm8, pcm16, pcm24, float32 };

std::string wavFile(const std::vector<float>& interleaved, int channels, int sampleRate,
                    WavEncoding encoding = WavEncoding::pcm16);

// A sine of `frequency` Hz, `seconds` long, at `amplitude`.
std::vector<float> sine(double frequency, double seconds, int sampleRate, float amplitude = 0.5f);

// A speech-like test signal: a low tone under Gaussian noise, the same for the same seed.
std::vector<float> speechLike(std::size_t count, unsigned seed = 11);

}  // namespace testsupport
