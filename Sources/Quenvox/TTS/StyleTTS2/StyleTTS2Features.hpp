#pragma once

// The feature names of the eight StyleTTS2 stage bundles and the stage names errors give. The
// bundle files are named in the model-name tables, the sizes in StyleTTS2Constants.

namespace quenvox::StyleTTS2Features {

namespace Stage {
inline constexpr const char* textEncoder = "text_encoder";
inline constexpr const char* bert = "bert";
inline constexpr const char* bertDEn = "bert.d_en";
inline constexpr const char* refEncoder = "ref_encoder";
inline constexpr const char* refEncoderMel = "ref_encoder.mel";
inline constexpr const char* sampler = "fused_diffusion_sampler";
inline constexpr const char* durationPredictor = "duration_predictor";
inline constexpr const char* durationLogits = "duration_logits";
inline constexpr const char* f0nHarSource = "fused_f0n_har_source";
inline constexpr const char* decoderPre = "decoder_pre";
inline constexpr const char* decoderUpsample = "decoder_upsample";
}  // namespace Stage

inline constexpr const char* tokens = "tokens";                 // int32 [1, n] or [1, T]
inline constexpr const char* inputLengths = "input_lengths";    // int32 [1]
inline constexpr const char* textMask = "text_mask";            // [1, n], zeros
inline constexpr const char* attentionMask = "attention_mask";  // int32 [1, T]
inline constexpr const char* mel = "mel";                       // [1, 1, 80, frames]
inline constexpr const char* noiseInit = "noise_init";          // [1, 1, 256]
inline constexpr const char* noisesAux = "noises_aux";          // [4, 1, 1, 256]
inline constexpr const char* embedding = "embedding";           // [1, T, Cb]
inline constexpr const char* features = "features";             // [1, 256]
inline constexpr const char* dEn = "d_en";                      // [1, Ce, n]
inline constexpr const char* style = "s";                       // [1, 128], prosodic
inline constexpr const char* en = "en";                         // [1, Cd, F]
inline constexpr const char* asr = "asr";                       // [1, Ct, F]
inline constexpr const char* f0Pred = "f0_pred";                // [1, k]
inline constexpr const char* nPred = "n_pred";                  // [1, k']
inline constexpr const char* ref = "ref";                       // [1, 128], acoustic
inline constexpr const char* xPre = "x_pre";                    // [1, 512, 2F]
inline constexpr const char* harSource = "har_source";          // [1, 1, h]

inline constexpr int noiseBlocks = 4;        // auxiliary noise rows of the sampler
inline constexpr int decoderChannels = 512;  // channels of the decoder's front half

}  // namespace quenvox::StyleTTS2Features
