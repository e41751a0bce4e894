#pragma once

// Steps every chunked streaming engine shares: appending converted audio, resetting the
// common streaming state, decoding the final partial chunk and rendering ids as text.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Platform/AudioConversion/AudioPCMBuffer.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"

namespace quenvox::StreamingAsrUtils {

// Appends the buffer's samples in the converter's target format (channel 0 copied when the
// buffer is in that format already, converted otherwise). On a conversion error nothing is
// appended and the converter's error is thrown.
void appendAudio(const platform::AudioPCMBuffer& buffer, const AudioConverter& converter, std::vector<float>& audio);

// Empties both lists and sets the counter to 0.
void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks);

// Meant for after every complete chunk was decoded: false for an empty buffer (nothing is
// called); otherwise zero-pads the buffer to `chunkSamples`, hands its first `chunkSamples`
// samples to `processChunk`, empties the buffer and returns true. What `processChunk` throws
// is thrown, and the buffer keeps its padded contents.
bool processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                           const std::function<void(std::span<const float> chunk)>& processChunk);

// Calls a caller's callback, when set, with a transcript. What the callback throws is logged
// and goes no further: the engine's state is complete before its callers' code runs.
void deliver(const std::function<void(const std::string&)>& callback, const std::string& transcript,
             const AppLogger& logger);

// The tokenizer's rendering of the ids.
std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer);

}  // namespace quenvox::StreamingAsrUtils
