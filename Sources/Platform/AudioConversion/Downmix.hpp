#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Averages `frames` interleaved frames of `channels` float samples into one mono sample each.
// `mono` may not overlap `interleaved` unless `channels` is 1.
void downmixToMono(const float* interleaved, std::size_t frames, std::uint32_t channels, float* mono);

}  // namespace platform
