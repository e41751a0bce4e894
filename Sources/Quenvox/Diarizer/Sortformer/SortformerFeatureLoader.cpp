/*
 * Computes one recording's log-mel features up front and cuts them into chunks that each have a
 * left-context part, a core and a right-context part. next() moves startFeat forward one core at a
 * time, and only while the whole right context exists. tail() then hands out whatever frames are
 * left in one final chunk.
 */
#include "Quenvox/Diarizer/Sortformer/SortformerFeatureLoader.hpp"

#include <algorithm>

#include "Quenvox/Shared/AudioMelSpectrogram.hpp"

namespace quenvox {

// The config gives chunk geometry in model frames; multiplying by subsamplingFactor turns it into
// mel frames, which is what every count here uses.
SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc(static_cast<std::int64_t>(config.chunkLeftContext) * SortformerConfig::subsamplingFactor),
      rc(static_cast<std::int64_t>(config.chunkRightContext) * SortformerConfig::subsamplingFactor),
      chunkLen(static_cast<std::int64_t>(config.chunkLen) * SortformerConfig::subsamplingFactor),
      melFeatures(SortformerConfig::melFeatures) {
  // 16 kHz, 128 bands, 512-point transform, hop 160, symmetric Hann of 400, pre-emphasis
  // 0.97, additive floor 2^-24: the front end's defaults.
  AudioMelSpectrogram front;
  auto result = front.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
  featSeq = std::move(result.mel);
  featLength = result.melLength;
  featSeqLength = result.numFrames;
  // Example: chunkLen 48, rc 8, featLength 100 gives (100-8)/48 = 1 chunk. A zero chunkLen gives 0
  // rather than dividing by zero.
  numChunks = chunkLen > 0 ? std::max<std::int64_t>(0, (featLength - rc) / chunkLen) : 0;
}

SortformerFeatureLoader::Chunk SortformerFeatureLoader::cut(std::int64_t from, std::int64_t to,
                                                            std::int64_t leftOffset, std::int64_t rightOffset) const {
  Chunk chunk;
  chunk.chunkFeatures.assign(featSeq.begin() + static_cast<std::ptrdiff_t>(from * melFeatures),
                             featSeq.begin() + static_cast<std::ptrdiff_t>(to * melFeatures));
  // The length is capped by the frames that actually exist from the chunk's first frame onward.
  // startFeat is still the core start at this point, because next() and tail() call cut() before
  // advancing it.
  chunk.chunkLength = std::max<std::int64_t>(0, std::min(to - from, featSeqLength - startFeat + leftOffset));
  chunk.leftOffset = leftOffset;
  chunk.rightOffset = rightOffset;
  return chunk;
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
  // endFeat is updated even when no chunk is returned, so it records the last core range examined.
  endFeat = std::min(featLength, startFeat + chunkLen);
  if (startFeat >= endFeat) return std::nullopt;
  // Example (chunkLen 48, rc 8, featLength 100): the second core ends at 96 and would need frames
  // up to 104, so next() returns none and leaves startFeat at 48.
  if (featLength < endFeat + rc) return std::nullopt;
  // The left context shrinks near the start of the recording. For the first chunk startFeat is 0,
  // so there is no left context.
  const std::int64_t leftOffset = std::min(startFeat, lc);
  auto chunk = cut(startFeat - leftOffset, endFeat + rc, leftOffset, rc);
  startFeat = endFeat;
  return chunk;
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::tail() {
  // Continuing the example with lc 16, tail() cuts frames 32..100 with leftOffset 16 and
  // rightOffset 0. Setting startFeat to featLength makes any later call return none.
  if (startFeat >= featLength) return std::nullopt;
  const std::int64_t leftOffset = std::min(startFeat, lc);
  auto chunk = cut(startFeat - leftOffset, featLength, leftOffset, 0);
  startFeat = endFeat = featLength;
  return chunk;
}

}  // namespace quenvox
