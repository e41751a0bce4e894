// Until long-audio chunking lands, the processor decodes a source of at most one window in
// one pass and refuses longer audio with a clear error rather than cutting it.

#include "Quenvox/ASR/Parakeet/ChunkProcessor.hpp"

#include <chrono>
#include <vector>

#include "Quenvox/ASR/Parakeet/AsrManager.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

ASRResult ChunkProcessor::process(AsrManager& manager, platform::TimePoint startTime,
                                  const ProgressHandler& /*progressHandler*/, std::optional<Language> language,
                                  const platform::CancellationToken& cancellation) const {
  if (!sampleSource || totalSamples < 0 || totalSamples > sampleSource->sampleCount()) {
    throw ASRError::processingFailed("The audio source does not hold the samples to transcribe");
  }
  if (totalSamples > AsrManager::windowSamples) {
    throw ASRError::processingFailed("Audio of " + std::to_string(totalSamples) + " samples is longer than one " +
                                     std::to_string(AsrManager::windowSamples) +
                                     "-sample window; long-audio chunking is not available");
  }
  std::vector<float> samples(static_cast<std::size_t>(totalSamples));
  sampleSource->copySamples(samples.data(), 0, totalSamples);
  TdtDecoderState state(manager.decoderLayerCount());
  ASRResult result = manager.transcribeWithState(samples, state, language, cancellation);
  result.processingTime = std::chrono::duration<double>(manager.clock().now() - startTime).count();
  return result;
}

}  // namespace quenvox
