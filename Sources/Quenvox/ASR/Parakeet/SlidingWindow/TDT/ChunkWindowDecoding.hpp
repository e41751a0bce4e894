#pragma once

// The one way every long-audio path (parallel chunks, dual-decode probes, seam repair) decodes
// a window: from a fresh decoder state, on a given recogniser, into timed tokens.

#include <optional>
#include <span>

#include "Quenvox/ASR/Parakeet/AsrManager.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

namespace quenvox::chunking {

inline constexpr const char* misalignedArraysMessage = "Token, timestamp, and confidence arrays are misaligned";

// The window's samples, followed by zeros up to `maxModelSamples`, decoded with the
// recogniser's empty-decode recovery from a fresh state of `decoderLayers` layers. No tokens
// for no samples, an empty hypothesis or no encoder frames; absent when the decoder's token,
// frame and confidence lists differ in length (durations that differ become 0). Throws the
// recogniser's errors.
std::optional<ChunkProcessor::TimedTokens> decodeWindow(AsrManager& recogniser, std::span<const float> samples,
                                                        std::int64_t decoderLayers, std::int64_t maxModelSamples,
                                                        AsrManager::InferenceOptions options);

}  // namespace quenvox::chunking
