/*
 * Slices a frame-major log-mel sequence into chunks of fixed capacity. Each next call takes up to
 * coreMel core frames from startFeat and adds whatever left and right context exists. It fills the
 * rest with zeros and moves startFeat to the end of the core. offlineFeatures computes that
 * sequence from raw samples with fixed mel settings.
 */
#include "Quenvox/Diarizer/Nemotron3/Nemotron3FeatureLoader.hpp"

#include <algorithm>
#include <cstddef>

#include "Quenvox/Shared/AudioMelSpectrogram.hpp"

namespace quenvox::nemotron3 {

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq,
                                               int featLength, int featSeqLength)
    : lcMel(config.subsamplingFactor * config.chunkLeftContext),
      rcMel(config.subsamplingFactor * config.chunkRightContext),
      coreMel(config.subsamplingFactor * config.chunkLen),
      melFeatures(config.melFeatures),
      capacityMel(config.chunkMelFrames()),
      featSeq(std::move(featSeq)),
      featLength(featLength),
      featSeqLength(featSeqLength) {}

std::optional<Nemotron3Chunk> Nemotron3FeatureLoader::next() {
  if (startFeat >= featLength) return std::nullopt;
  // Example with coreMel 72, no left context, rcMel 32 and 100 frames. The first chunk has core 0
  // to 72 plus 28 right frames, length 100. The second has core 72 to 100 and no right frames,
  // length 28. The next call returns nothing.
  const int coreEnd = std::min(featLength, startFeat + coreMel);
  const int leftOffset = std::min(startFeat, lcMel);
  const int start = startFeat - leftOffset;
  const int rightOffset = std::min(featLength - coreEnd, rcMel);
  const int end = coreEnd + rightOffset;

  Nemotron3Chunk chunk;
  chunk.features.assign(static_cast<std::size_t>(capacityMel) * melFeatures, 0.0f);
  // Never past the frames held nor the chunk's capacity.
  const int available = static_cast<int>(featSeq.size() / static_cast<std::size_t>(std::max(melFeatures, 1)));
  // Copies frames start to end, but never more than the capacity or than the frames held from
  // start on.
  const int copied = std::max(0, std::min({end - start, capacityMel, available - start}));
  if (copied > 0) {
    std::copy_n(featSeq.begin() + static_cast<std::ptrdiff_t>(start) * melFeatures,
                static_cast<std::size_t>(copied) * melFeatures, chunk.features.begin());
  }
  // The valid length stops at featSeqLength, which may be below the frames held. The left offset
  // is added back because length counts from start, not from startFeat.
  chunk.length = std::max(0, std::min(end - start, featSeqLength - startFeat + leftOffset));
  chunk.leftOffset = leftOffset;
  chunk.rightOffset = rightOffset;
  startFeat = coreEnd;
  return chunk;
}

Nemotron3FeatureLoader::Features Nemotron3FeatureLoader::offlineFeatures(std::span<const float> samples) {
  AudioMelSpectrogram mel(AudioMelSpectrogram::Configuration{
      .sampleRate = 16000, .nMels = 128, .nFFT = 512, .hopLength = 160, .winLength = 400, .preemph = 0.97f});
  auto result = mel.computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
  // Trims the values to melLength frames of 128 each.
  result.mel.resize(static_cast<std::size_t>(result.melLength) * 128);
  return {std::move(result.mel), result.melLength};
}

}  // namespace quenvox::nemotron3
