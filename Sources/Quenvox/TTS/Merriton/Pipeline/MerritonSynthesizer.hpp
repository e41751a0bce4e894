#pragma once

// One Merriton inference: at most 512 interspersed symbol ids to mono 24 kHz samples.
//
//   encoder.mlmodelc          tokens int32 [1, 512], x_mask [1, 1, 512]  -> m_p, logs_p [C x 512], logw (>= n)
//   synthesizer_f<B>.mlmodelc z_p [1, C, B], y_mask [1, 1, B]            -> audio, 256 samples per frame
//
// Position i lasts ceil(exp(logw_i) / speed) frames; the latent of each frame is the prior mean
// plus noiseScale times seeded normal noise times the prior deviation. The output is cut to
// its frames, faded over min(n / 2, 120) samples at each end and clamped to [-1, 1].

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Quenvox/TTS/Merriton/Assets/MerritonModelStore.hpp"

namespace quenvox {

class MerritonSynthesizer {
 public:
  MerritonSynthesizer(std::shared_ptr<MerritonModelStore> store, MerritonVariant variant);

  // Throws MerritonError: inputProcessingFailed for a count outside 1...512, a speed that is
  // not a finite number above 0, durations that are not finite or a zero total;
  // durationOverflow above 2048 frames; predictionFailed for a failed prediction or an output
  // that is missing, of another type or too small; the store's errors.
  std::vector<float> synthesize(std::span<const std::int32_t> tokens, float noiseScale, float speed,
                                std::uint64_t noiseSeed) const;

 private:
  std::shared_ptr<MerritonModelStore> store_;
  MerritonVariant variant_;
};

}  // namespace quenvox
