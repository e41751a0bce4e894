#pragma once

// Float samples encoded as a complete mono 16-bit PCM WAV file image (44-byte header).

#include <cstdint>
#include <span>
#include <vector>

namespace quenvox::AudioWAV {

// With `normalize`, samples are divided by the peak magnitude first. Samples at or above 1
// become 32767, others max(s, -1) x 32767 truncated; NaN samples become silence. Throws
// AudioConverterError::conversionFailed for a rate that is not finite or outside 0 to 2^31
// Hz, or data beyond the format's 32-bit sizes.
std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize);

}  // namespace quenvox::AudioWAV
