#pragma once

// Stand-ins for the two CTC models, written as bundles the function backend computes, and the
// model folders that hold them.
//
// The mel double turns each frame's stretch of audio (maxModelSamples / frames samples) into
// one feature, the stretch's mean; the encoder double makes the token whose number is that
// mean rounded, minus one, the likely one (logit 5, the others 0), and silence the blank
// (the last column). So audio held at 1.0 says token 0, at 2.0 token 1, and 0.0 says blank.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArrayDataType.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

namespace quenvoxtests {

enum class CtcOutputForm {
  raw3,      // "ctc_head_raw_output" [1, T, V]
  raw4,      // "ctc_head_raw_output" [1, V, 1, T]
  softmax3,  // "ctc_head_output" [1, T, V] holding log-probabilities
  rank2,     // "ctc_head_raw_output" [T, V]
  rank5,     // "ctc_head_raw_output" [1, 1, T, V, 1]
  none,      // an output of another name
};

struct CtcModelDouble {
  std::int64_t frames = 188;  // encoder frames of a full window
  std::int64_t vocabularySize = 4;  // tokens 0..V-2, blank V-1
  // Frames follow the valid length ("audio_length") instead of the full window.
  bool framesFollowLength = false;
  bool melLengthOutput = true;
  std::int32_t melLengthOverride = -1;  // >= 0: the "mel_length" output holds this
  bool melFeaturesOutput = true;
  platform::MLMultiArrayDataType audioType = platform::MLMultiArrayDataType::float32;
  bool twoDimensionalAudio = false;
  CtcOutputForm output = CtcOutputForm::raw3;
  platform::MLMultiArrayDataType outputType = platform::MLMultiArrayDataType::float32;
  bool encoderTakesFlag = true;  // declares "input_1"
  float unlikelyLogit = 0;       // the logit of every token but the likely one
};

// What the doubles saw, one entry per prediction.
struct CtcModelCalls {
  std::mutex lock;
  std::vector<std::int64_t> audioLengths;  // "audio_length"
  std::vector<bool> tailSilent;            // every "audio" element from the valid length on is 0
  std::vector<std::vector<std::int64_t>> audioShapes;
  std::vector<platform::MLMultiArrayDataType> audioTypes;
  std::vector<std::int64_t> encoderMelLengths;
  std::vector<bool> encoderFlags;  // "input_1" present and 1
  std::size_t melPredictions() {
    std::lock_guard guard(lock);
    return audioLengths.size();
  }
};

// Writes "MelSpectrogram.mlmodelc" and "AudioEncoder.mlmodelc" (with the "coremldata.bin"
// the hub looks for) into `folder`.
std::shared_ptr<CtcModelCalls> writeCtcModels(const std::filesystem::path& folder, const CtcModelDouble& spec = {});
// "vocab.json" of `size` entries: "0": "▁a0", "1": "▁a1", ...
void writeCtcVocabulary(const std::filesystem::path& folder, std::int64_t size);

// A spotter over freshly written doubles, loaded straight from a folder.
struct LoadedDoubles {
  quenvox::CtcModels models;
  std::shared_ptr<CtcModelCalls> calls;
};
LoadedDoubles loadDoubles(const std::filesystem::path& folder, const CtcModelDouble& spec = {});

// `seconds` of audio at 16 kHz held at `value`.
std::vector<float> heldAudio(double seconds, float value);
void append(std::vector<float>& audio, double seconds, float value);

}  // namespace quenvoxtests
