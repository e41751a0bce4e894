#pragma once

// Model doubles of the online diarizer, with the real models' feature names and shapes:
// synthetic voices (tones of distinct frequencies), a segmentation double that reports the
// powerset class of the voices present in each 270-sample frame, and an embedding double that
// maps each voice under the mask to a direction of its own.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/Diarizer/Core/DiarizerModels.hpp"
#include "Quenvox/Diarizer/DiarizationDER.hpp"

namespace diarizertests {

inline constexpr std::int64_t samplesPerFrame = 270;  // 0.016875 s at 16 kHz
inline constexpr std::int64_t framesPerChunk = 589;
inline constexpr std::int64_t chunkSamples = 160000;
inline constexpr int voiceCount = 3;
inline constexpr float voiceAmplitude = 0.5F;
inline constexpr float voiceEmbeddingScale = 10.0F;  // a clean voice's embedding has norm 5

// One voice speaking from `startFrame` to `endFrame` (exclusive) of the chunk at
// `chunkIndex` (10 s chunks).
struct VoiceSpan {
  int voice;
  std::int64_t chunkIndex;
  std::int64_t startFrame;
  std::int64_t endFrame;
};

// The recording of the spans, `seconds` long.
std::vector<float> synthesizeVoices(const std::vector<VoiceSpan>& spans, double seconds);
// The spans as a reference for the error rate, labelled "voice0", "voice1", ...
std::vector<quenvox::DERSpeakerSegment> voiceReference(const std::vector<VoiceSpan>& spans);
// The direction voice v maps to (a unit vector along its own axis).
std::vector<float> voiceDirection(int voice);

// The estimated amplitude of each voice in samples [first, first + count) of a chunk.
std::vector<float> voiceAmplitudes(const float* chunk, std::int64_t first, std::int64_t count);

// Writes the two bundles into `folder` and loads them. `segmentationOutput` and
// `embeddingOutput` replace the voice doubles when given; they receive the input arrays.
using SegmentationFunction = std::function<std::shared_ptr<platform::MLMultiArray>(const platform::MLMultiArray& audio)>;
using EmbeddingFunction = std::function<std::shared_ptr<platform::MLMultiArray>(
    const platform::MLMultiArray& waveform, const platform::MLMultiArray& mask)>;
// Writes the two bundles into `folder` and returns their paths (segmentation, embedding).
std::pair<std::filesystem::path, std::filesystem::path> writeVoiceBundles(const std::filesystem::path& folder,
                                                                          SegmentationFunction segmentationOutput = {},
                                                                          EmbeddingFunction embeddingOutput = {});
quenvox::DiarizerModels voiceModels(const std::filesystem::path& folder, SegmentationFunction segmentationOutput = {},
                                    EmbeddingFunction embeddingOutput = {});

// The voice doubles' outputs, for callers that wrap them.
std::shared_ptr<platform::MLMultiArray> voiceSegmentation(const platform::MLMultiArray& audio);
std::shared_ptr<platform::MLMultiArray> voiceEmbedding(const platform::MLMultiArray& waveform,
                                                       const platform::MLMultiArray& mask);

}  // namespace diarizertests
