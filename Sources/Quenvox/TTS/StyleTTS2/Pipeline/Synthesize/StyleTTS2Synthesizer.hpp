#pragma once

// One chunk of StyleTTS2 symbol ids plus a reference log-mel to 24 kHz speech in that voice,
// through the eight stages in order:
//
//   text_encoder            tokens int32 [1, n], input_lengths int32 [1], text_mask [1, n]  -> t_en [Ct, n]
//   bert                    tokens, attention_mask int32 [1, T]          -> (sorted) hidden [1, T, Cb], d_en [1, Ce, T]
//   ref_encoder             mel [1, 1, 80, frames]                       -> refS (256)
//   fused_diffusion_sampler noise_init [1, 1, 256], noises_aux [4, 1, 1, 256],
//                           embedding [1, T, Cb], features [1, 256]      -> sPred (256)
//   duration_predictor      d_en [1, Ce, n], s [1, 128], text_mask [1, n] -> (sorted) d [n, Cd], logits [1, n, B]
//   fused_f0n_har_source    en [1, Cd, F], s [1, 128]                    -> (sorted) f0, noise, harmonic source
//   decoder_pre             asr [1, Ct, F], f0_pred [1, k], n_pred [1, k'], ref [1, 128] -> x_pre [512, 2F]
//   decoder_upsample        x_pre [1, 512, 2F], ref [1, 128], har_source [1, 1, h]       -> samples
//
// T is 57 up to 57 ids, else the smallest bucket of 64, 128, 256 that holds them; F the sum of
// the rounded durations. Holds no state of its own: calls may run at the same time.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"

namespace quenvox {

class StyleTTS2Synthesizer {
 public:
  explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

  // `referenceMel` is 80 x referenceMelFrames values, band major. Throws StyleTTS2Error:
  // invalidTensorShape for no ids, an id outside the symbol table or a mel that is not 80 rows
  // of whole frames, and for model outputs of the wrong size; noBucketAvailable above 256 ids
  // (before any model runs); inferenceFailed for a failed or incomplete prediction;
  // notInitialized when a stage is not loaded.
  std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                std::int64_t referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed) const;

  // The bucketed token length for n ids.
  static std::int64_t paddedLength(std::int64_t n);

 private:
  AppLogger logger_;
  std::shared_ptr<StyleTTS2ModelStore> store_;
};

}  // namespace quenvox
