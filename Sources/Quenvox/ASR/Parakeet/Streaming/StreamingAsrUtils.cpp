/*
 * Thin shared steps for streaming engines that forward to the converter, tokenizer and logger. The
 * only logic is finishing the last partial chunk with zero padding and keeping callback exceptions
 * from escaping into decoding.
 */
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"

#include <algorithm>
#include <exception>

namespace quenvox::StreamingAsrUtils {

void appendAudio(const platform::AudioPCMBuffer& buffer, const AudioConverter& converter, std::vector<float>& audio) {
  converter.appendBuffer(buffer, audio);
}

void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks) {
  audioBuffer.clear();
  accumulatedTokenIds.clear();
  processedChunks = 0;
}

bool processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                           const std::function<void(std::span<const float> chunk)>& processChunk) {
  if (audioBuffer.empty()) return false;
  // A negative chunkSamples counts as 0. With 16000 and 5000 buffered samples, the buffer gets
  // 11000 zeros and the span holds 16000 samples.
  const auto chunk = static_cast<std::size_t>(std::max<std::int64_t>(chunkSamples, 0));
  if (audioBuffer.size() < chunk) audioBuffer.resize(chunk, 0.0f);
  processChunk(std::span<const float>(audioBuffer).first(chunk));
  audioBuffer.clear();
  return true;
}

void deliver(const std::function<void(const std::string&)>& callback, const std::string& transcript,
             const AppLogger& logger) {
  if (!callback) return;
  try {
    // Both catch clauses log and return, so nothing the callback throws reaches the decoding
    // operation.
    callback(transcript);
  } catch (const std::exception& error) {
    logger.error(std::string("Transcript callback failed: ") + error.what());
  } catch (...) {
    logger.error("Transcript callback failed");
  }
}

std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer) {
  return tokenizer.decode(ids);
}

}  // namespace quenvox::StreamingAsrUtils
