/*
 * Decodes one window into timed tokens. It starts a fresh decoder state of the given depth and
 * sets the window length to maxModelSamples. It then zips the hypothesis's parallel token, frame,
 * confidence and duration lists into one list.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkWindowDecoding.hpp"

namespace quenvox::chunking {

std::optional<ChunkProcessor::TimedTokens> decodeWindow(AsrManager& recogniser, std::span<const float> samples,
                                                        std::int64_t decoderLayers, std::int64_t maxModelSamples,
                                                        AsrManager::InferenceOptions options) {
  if (samples.empty()) return ChunkProcessor::TimedTokens{};
  // A new state is made on each call, so no decoder context carries over between windows.
  TdtDecoderState state = TdtDecoderState::make(decoderLayers);
  options.windowLength = maxModelSamples;
  const auto inference = recogniser.executeMLInferenceWithTimings(samples, state, options);
  const TdtHypothesis& hypothesis = inference.hypothesis;
  const std::size_t count = hypothesis.ySequence.size();
  if (count == 0 || inference.encoderSequenceLength == 0) return ChunkProcessor::TimedTokens{};
  // Unequal lengths give absent, which the dual-decode path turns into an error; only the duration
  // list may differ in length.
  if (hypothesis.timestamps.size() != count || hypothesis.tokenConfidences.size() != count) return std::nullopt;
  const bool durations = hypothesis.tokenDurations.size() == count;
  ChunkProcessor::TimedTokens tokens;
  tokens.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    tokens.push_back({hypothesis.ySequence[i], hypothesis.timestamps[i], hypothesis.tokenConfidences[i],
                      durations ? hypothesis.tokenDurations[i] : 0});
  }
  return tokens;
}

}  // namespace quenvox::chunking
