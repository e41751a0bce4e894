#pragma once

// The geometry of one unified Parakeet engine and its decoder constants. Time is counted in
// encoder frames of 80 ms (1280 samples, 8 mel frames). A streaming window holds `leftFrames`
// of decoded context, `chunkFrames` decoded now and `rightFrames` of look-ahead.

#include <cstdint>
#include <string>

namespace quenvox {

struct UnifiedConfig {
  std::int64_t leftFrames = 70;
  std::int64_t chunkFrames = 13;
  std::int64_t rightFrames = 13;
  std::int64_t sampleRate = 16000;
  std::int64_t frameSamples = 1280;
  std::int64_t melFeatures = 128;
  std::int64_t decoderLayers = 2;
  std::int64_t decoderHidden = 640;
  std::int64_t blankIdx = 1024;
  std::int64_t maxSymbolsPerFrame = 10;

  bool operator==(const UnifiedConfig&) const = default;

  // "70_13_13": names the streaming encoder bundle.
  std::string contextSuffix() const;
  std::int64_t windowSamples() const { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
  std::int64_t latencyMs() const { return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate; }
  std::int64_t chunkSamples() const { return chunkFrames * frameSamples; }
  std::int64_t rightSamples() const { return rightFrames * frameSamples; }

  // Throws std::invalid_argument unless every count is in the range an engine can run: frames
  // of whole mel hops (multiples of 160 samples) and at most a second, a chunk of at least one
  // frame, no negative context, and windows of at most 10 minutes.
  void validate() const;
  // The configuration, once validate() passed.
  UnifiedConfig validated() const {
    validate();
    return *this;
  }
};

}  // namespace quenvox
