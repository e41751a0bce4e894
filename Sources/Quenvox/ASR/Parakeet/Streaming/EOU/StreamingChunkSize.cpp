/*
 * Holds one geometry row per streaming size and looks rows up by the enum's value, so the rows
 * must stay in the enum's order.
 */
#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"

#include <array>
#include <cmath>

namespace quenvox {

namespace {

constexpr std::array<StreamingChunkGeometry, 3> geometries{{
    {2560, 1280, 17, 2, 16, 160, "160ms", Repo::parakeetEou160},
    {10080, 5120, 64, 4, 9, 630, "320ms", Repo::parakeetEou320},
    {20480, 20480, 129, 16, 16, 1280, "1280ms", Repo::parakeetEou1280},
}};

}  // namespace

const StreamingChunkGeometry& geometry(StreamingChunkSize size) { return geometries[static_cast<std::size_t>(size)]; }

std::int64_t frameDurationMs(StreamingChunkSize size) {
  const auto& g = geometry(size);
  // For ms160: 1280 × 1000 / (2 × 16000) = 40; ms320 and ms1280 both give 80.
  return std::llround(static_cast<double>(g.shiftSamples) * 1000.0 / static_cast<double>(g.validOutputLen * 16000));
}

}  // namespace quenvox
