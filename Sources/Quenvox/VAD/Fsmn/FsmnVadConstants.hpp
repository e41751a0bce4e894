#pragma once

// The FSMN voice-activity detector in one table: its two model roles with their bundles and
// compute units, feature names and shapes, chunking, and the constants of the speech decision.

#include <array>
#include <cstdint>
#include <string_view>

#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/ModelNamesDiarization.hpp"

namespace quenvox {

enum class FsmnVadModelRole { preprocessor, scorer };

struct FsmnVadModelEntry {
  FsmnVadModelRole role;
  std::string_view name;  // the bundle's name without extension
  std::string_view file;  // the compiled bundle
  platform::MLComputeUnits computeUnits;
};

namespace FsmnVadConstants {

inline constexpr std::array<FsmnVadModelEntry, 2> models{{
    {FsmnVadModelRole::preprocessor, ModelNames::FsmnVad::preprocessor, ModelNames::FsmnVad::preprocessorFile,
     platform::MLComputeUnits::cpuOnly},
    {FsmnVadModelRole::scorer, ModelNames::FsmnVad::scorer, ModelNames::FsmnVad::scorerFile,
     platform::MLComputeUnits::cpuAndNeuralEngine},
}};

inline constexpr const FsmnVadModelEntry& entry(FsmnVadModelRole role) { return models[static_cast<std::size_t>(role)]; }

// Preprocessor: "waveform" [1, n] float32 (samples x 32768) -> "features" [1, T, 400], one
// frame per 10 ms.
inline constexpr std::string_view waveformInput = "waveform";
inline constexpr std::string_view featuresOutput = "features";
inline constexpr float waveformScale = 32768.0f;
inline constexpr std::int64_t featureDimension = 400;
// Scorer: "feats" [1, B, 400] float32 (T frames, then zeros) -> "scores" [1, B, C]; element
// [0, t, 0] is the silence probability of frame t.
inline constexpr std::string_view featsInput = "feats";
inline constexpr std::string_view scoresOutput = "scores";
// B: the smallest of these that holds T. Few distinct shapes keep the compiled scorer fast.
inline constexpr std::array<std::int64_t, 4> scorerFrameBuckets{512, 1024, 2048, 3072};

inline constexpr std::int64_t samplesPerFrame = 160;
inline constexpr std::int64_t frameMilliseconds = 10;
// Audio is scored in chunks of 3052 frames, within the largest scorer input; consecutive
// chunks overlap by 2 frames, which the later chunk drops.
inline constexpr std::int64_t chunkSamples = 488320;
inline constexpr std::int64_t seamFrames = 2;

// The decision over frame silence probabilities.
inline constexpr int windowFrames = 20;
// A frame is speech when its silence probability is at or below this.
inline constexpr float speechSilenceProbability = 0.2f;
// Speech starts when the window holds this many speech frames ...
inline constexpr int startSpeechFrames = 15;
// ... at this many frames before the frame that completes them.
inline constexpr std::int64_t startBackFrames = 35;
// Speech ends after this many frames whose window is not speech ...
inline constexpr int endSilenceFrames = 80;
// ... placed this many frames before the frame that completes them.
inline constexpr std::int64_t endBackFrames = 70;
// A segment is closed after 60 s; the next one starts again 35 frames back, so the two
// overlap by 350 ms.
inline constexpr std::int64_t maxSegmentFrames = 6000;

}  // namespace FsmnVadConstants
}  // namespace quenvox
