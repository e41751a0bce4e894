#pragma once

// Doubles of the SenseVoice models with the real feature names, shapes and element types:
//
//   - the preprocessor turns n samples into n / 960 feature frames of 560 values, every value
//     of frame t being t (plus `extraFrames`, which may be negative);
//   - the encoder checks that "speech" holds those frames and zeros after them (a wrong copy
//     fails the prediction) and answers [1, B + 4, V] logits whose best token per frame the
//     script gives (frames past the script: the blank, 0).
//
// A probe records what each model was given.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArrayDataType.hpp"
#include "Quenvox/ASR/SenseVoice/SenseVoiceEncoderPrecision.hpp"
#include "Support/CallLog.hpp"

namespace sensevoicetest {

inline constexpr std::int64_t samplesPerFrame = 960;
inline constexpr std::int64_t vocabularySize = 16;

struct EncoderCall {
  std::int64_t bucket = 0;
  std::int64_t speechLength = 0;
  std::int64_t language = 0;
  std::int64_t textNorm = 0;
};

struct Probe {
  testsupport::CallLog<float> firstSamples;  // the waveform's first sample in each preprocessor run
  testsupport::CallLog<EncoderCall> encoderCalls;
};

struct DoubleOptions {
  std::vector<std::int64_t> frameIds{};  // the best token of each logits frame
  std::int64_t extraFrames = 0;
  platform::MLMultiArrayDataType logitsType = platform::MLMultiArrayDataType::float32;
  std::set<std::string> omittedOutputs{};
  std::shared_ptr<Probe> probe{};
};

// The preprocessor and the encoder of `precision` in `folder`.
void writeSenseVoiceModels(const std::filesystem::path& folder, quenvox::SenseVoiceEncoderPrecision precision,
                           DoubleOptions options = {});
// "vocab.json": the pieces as a JSON array.
void writeVocabulary(const std::filesystem::path& folder, const std::vector<std::string>& pieces);

}  // namespace sensevoicetest
