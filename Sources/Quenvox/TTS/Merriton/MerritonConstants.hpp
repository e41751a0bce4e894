#pragma once

// Constants of the Merriton synthesis family. Header-only: the model-name tables read the
// frame buckets without linking the synthesizer.

#include <array>

namespace quenvox::MerritonConstants {

// Synthesizer frame lengths, ascending; one compiled synthesizer per bucket, nothing between
// 1024 and 2048.
inline constexpr std::array<int, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};

}  // namespace quenvox::MerritonConstants
