#pragma once

// Constants of the Merriton synthesis family.

#include <cstdint>

#include "Quenvox/ModelNamesSynthesis.hpp"

namespace quenvox {

// The two sizes of the family, each its own folder of the repository.
enum class MerritonVariant { micro, nano };

}  // namespace quenvox

namespace quenvox::MerritonConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 256;        // output samples per acoustic frame
inline constexpr int encoderTokens = 512;    // the encoder's one input length
inline constexpr int maxFrames = 2048;       // the largest synthesizer bucket

// Synthesizer frame lengths, ascending: the buckets the model-name tables name one compiled
// synthesizer for.
inline constexpr const auto& frameBuckets = ModelNames::Merriton::frameBuckets;

// Latent channels of a variant.
constexpr int interChannels(MerritonVariant variant) { return variant == MerritonVariant::micro ? 192 : 128; }

inline constexpr int maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667f;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr double edgeFadeMs = 5.0;  // 120 samples at 24 kHz
inline constexpr int edgeFadeSamples = static_cast<int>(edgeFadeMs * sampleRate / 1000.0);

}  // namespace quenvox::MerritonConstants

// The feature names of the two Merriton bundles (C latent channels, B the bucket's frames).
namespace quenvox::MerritonFeatures {

inline constexpr const char* tokens = "tokens";  // encoder in: int32 [1, 512], ids then 0
inline constexpr const char* xMask = "x_mask";   // encoder in: [1, 1, 512], 1 at the real ids
inline constexpr const char* mP = "m_p";         // encoder out: C x 512 prior means
inline constexpr const char* logsP = "logs_p";   // encoder out: C x 512 prior log deviations
inline constexpr const char* logw = "logw";      // encoder out: log duration per position
inline constexpr const char* zP = "z_p";         // synthesizer in: [1, C, B]
inline constexpr const char* yMask = "y_mask";   // synthesizer in: [1, 1, B], 1 for the frames in use
inline constexpr const char* audio = "audio";    // synthesizer out: 256 samples per frame

}  // namespace quenvox::MerritonFeatures
