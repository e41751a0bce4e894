#pragma once

// Clones the voice of a short 24 kHz prompt by flow matching and speaks a text at 48 kHz:
// the text encoder embeds prompt and text tokens, the embeddings are stretched evenly over a
// frame grid sized from the prompt's speaking rate, four Euler steps of the flow decoder turn
// seeded noise into mel features conditioned on the prompt's own frames, and the vocoder of
// the smallest fitting bucket voices the frames after the prompt. Keeps no state between
// calls; the models belong to the store.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsModelStore.hpp"

namespace quenvox {

struct LuxTtsSynthesisResult {
  std::vector<float> samples;  // mono at 48 kHz, within -1 to 1
  int sampleRate = 48000;
  std::int64_t promptFrames = 0;     // P
  std::int64_t generatedFrames = 0;  // w
  std::int64_t featuresLength = 0;   // B = P + w
};

class LuxTtsSynthesizer {
 public:
  explicit LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store);

  // Throws LuxTtsError only. Identifiers outside the signed 32-bit range are tokenizerFailed.
  LuxTtsSynthesisResult synthesize(std::span<const std::int64_t> promptTokenIds, std::span<const std::int64_t> textTokenIds,
                                   std::span<const float> promptAudio24k, float speed, std::uint64_t seed) const;

  // The vocoder bucket for w generated frames: the first that holds them, none above 555.
  static int vocoderBucket(std::int64_t generatedFrames);

 private:
  AppLogger logger_;
  std::shared_ptr<LuxTtsModelStore> store_;
};

}  // namespace quenvox
