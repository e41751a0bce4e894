#pragma once

// The fixed numbers of the StyleTTS2 family: they tie the code to its compiled bundles.

#include <algorithm>
#include <array>
#include <cstdint>

namespace quenvox::StyleTTS2Constants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopSamples = 300;       // 12.5 ms of output per frame
inline constexpr int tailTrimSamples = 50;   // cut from the end of every synthesized piece
inline constexpr int defaultBertTokens = 57; // the default bert and sampler bundles take exactly this many
// Token-axis buckets of the larger bert and sampler bundles, ascending.
inline constexpr std::array<int, 3> bucketTokenSizes{64, 128, 256};
// The largest bucket less the pad symbol, so a phoneme piece always fits one bucket.
inline constexpr int maxPhonemeChunkChars =
    std::max(63, *std::max_element(bucketTokenSizes.begin(), bucketTokenSizes.end()) - 1);

// The reference mel.
inline constexpr int melNFFT = 2048;
inline constexpr int melWinLength = 1200;
inline constexpr int melHopLength = 300;
inline constexpr int melNMels = 80;
inline constexpr int melFilterSampleRate = 16000;  // the bank is laid out for 16 kHz, applied to 24 kHz audio
inline constexpr float melLogMean = -4.0f;
inline constexpr float melLogStd = 4.0f;
inline constexpr float melLogEpsilon = 1e-5f;

// The diffusion schedule the fused sampler was exported with.
inline constexpr double sigmaMin = 1e-4;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;
inline constexpr int diffusionSteps = 5;

inline constexpr float defaultAlpha = 0.3f;
inline constexpr float defaultBeta = 0.7f;
inline constexpr int styleDim = 256;  // acoustic half first, prosodic half second
inline constexpr int refSplit = 128;
inline constexpr bool applyHifiganAsrShift = true;

}  // namespace quenvox::StyleTTS2Constants
