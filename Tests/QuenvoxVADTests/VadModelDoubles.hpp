#pragma once

// Model doubles of the two voice-activity detectors, with the real models' feature names,
// shapes and element types. Both read their "probabilities" from the audio itself, so a test
// scripts a sequence by filling each window (or 10 ms frame) with the value it wants back.
//
// The frame-level double answers the first sample of each window as its speech probability
// and shows its state: the new hidden state is the old one plus 1 (so it counts the windows a
// state went through), the new cell state holds the 64 context samples the model saw, then
// the last 64 samples of the window.
//
// The FSMN preprocessor gives one frame per whole 160 samples whose first feature is the
// frame's first sample; the scorer answers that feature as the frame's silence probability.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLModel.hpp"

namespace vadtest {

struct VadDoubleOptions {
  std::string probabilityOutput = "vad_output";
  std::string hiddenStateOutput = "new_hidden_state";
  std::string cellStateOutput = "new_cell_state";
  // Values in each state output (the real model gives 128).
  std::int64_t stateValues = 128;
  // Answers at once: hands back output arrays made in advance, writing only the probability
  // (the state outputs stay zero). For measuring the library rather than the double.
  bool answersAtOnce = false;
};

// Writes "<folder>/silero-vad-unified-256ms-v6.2.1.mlmodelc" with the data file a cached
// bundle carries, and returns the bundle's path.
std::filesystem::path writeVadDouble(const std::filesystem::path& folder, const VadDoubleOptions& options = {});
std::shared_ptr<platform::MLModel> loadVadDouble(const std::filesystem::path& folder, const VadDoubleOptions& options = {});

// Audio whose window i holds probabilities[i] in every sample; the last window holds
// `lastWindow` samples (a whole window when 0).
std::vector<float> scriptedAudio(std::span<const float> probabilities, std::int64_t lastWindow = 0);

struct FsmnDoubleOptions {
  // Frames the preprocessor adds beyond one per 160 samples.
  std::int64_t extraFrames = 0;
  // Values per feature frame (the real model gives 400).
  std::int64_t featureWidth = 400;
};

// What the FSMN doubles saw: the scorer input length of each call.
struct FsmnDoubleLog {
  std::mutex lock;
  std::vector<std::int64_t> scorerFrames;
  std::vector<std::int64_t> snapshot() {
    std::lock_guard guard(lock);
    return scorerFrames;
  }
};

// Writes "FsmnVadPreprocessor.mlmodelc" and "FsmnVad.mlmodelc" (with their data files) into
// the folder.
void writeFsmnDoubles(const std::filesystem::path& folder, const std::shared_ptr<FsmnDoubleLog>& log = nullptr,
                      const FsmnDoubleOptions& options = {});

// Audio whose 10 ms frame i holds silence[i] in every sample.
std::vector<float> scriptedFrames(std::span<const float> silence);

}  // namespace vadtest
