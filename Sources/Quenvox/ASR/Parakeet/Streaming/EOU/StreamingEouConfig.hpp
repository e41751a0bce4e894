#pragma once

// The settings an end-of-utterance engine is made with:
//
//   StreamingEouAsrManager engine({.chunkSize = StreamingChunkSize::ms320, .eouDebounceMs = 640});

#include <cstdint>

#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingEouTable.hpp"

namespace quenvox {

struct StreamingEouConfig {
  // Compute units and precision of every bundle the engine loads.
  platform::MLModelConfiguration configuration{platform::MLComputeUnits::cpuAndNeuralEngine, true};
  StreamingChunkSize chunkSize = StreamingChunkSize::ms160;
  // Silence (in milliseconds of processed audio, not wall-clock time) that confirms an end of
  // utterance; 0 or less confirms in the window that first reports it.
  std::int64_t eouDebounceMs = StreamingEouTable::defaultEouDebounceMs;
  // Keep every window's mel features for saveDebugFeatures().
  bool debugFeatures = false;

  bool operator==(const StreamingEouConfig&) const = default;
};

}  // namespace quenvox
