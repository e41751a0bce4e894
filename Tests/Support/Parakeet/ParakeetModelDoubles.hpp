#pragma once

// Doubles of the four Parakeet models, as bundles with the feature names, shapes and element
// types of the real ones:
//
//   - the preprocessor turns N samples into N / 160 + 1 mel frames and reports the valid ones;
//   - the encoder gives ceil(mel frames / 8) frames, and every value of frame t is t;
//   - the decoder marks its state (every hidden value goes up by one per step, every cell
//     value becomes the fed token) and its projection encodes the fed token (every value);
//   - the joint reads the frame and the last fed token back from its two inputs, through
//     their strides (a frame or projection copied into the wrong elements fails the
//     prediction), and answers what a script decides for that pair.
//
// A script may throw to inject a failure, or cancel a token to inject a cancellation.
//
// A FrontEndProbe handed to the preprocessor and encoder doubles records what each pass told
// them, so that tests (and joint scripts, which run inside the same pass) see the window,
// the valid length and the mel length a pass used.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelVersion.hpp"
#include "Quenvox/ParakeetEncoderPrecision.hpp"

namespace testsupport {

// One answer of the joint.
struct JointDecision {
  std::int64_t token = 0;
  float probability = 0.9f;
  std::int64_t durationClass = 1;
  // Answered when the joint declares top-K outputs.
  std::vector<std::int32_t> topKIds{};
  std::vector<float> topKLogits{};
};

// Decides a joint step from the encoder frame index and the last token fed to the decoder.
using JointScript = std::function<JointDecision(std::int64_t frame, std::int64_t lastToken)>;

struct ParakeetJointOptions {
  enum class TopK { none, pair, idsOnly };

  std::int64_t hiddenSize = 1024;
  TopK topK = TopK::none;
  platform::MLMultiArrayDataType topKIdsType = platform::MLMultiArrayDataType::int32;
  // The top-K lists as [1, K, 1] arrays with their elements 16 apart, instead of [1, 1, K].
  bool stridedTopK = false;
  // Elements of the "token_id" output (1 for a real joint).
  std::int64_t tokenIdElements = 1;
  // Outputs the bundle leaves out.
  std::set<std::string> omittedOutputs{};
};

struct ParakeetDecoderOptions {
  std::int64_t layers = 2;
  std::vector<std::int64_t> projectionShape = {1, 640, 1};
  platform::MLMultiArrayDataType projectionType = platform::MLMultiArrayDataType::float32;
  bool omitsProjection = false;
};

enum class EncoderLayout {
  hiddenFirst,   // [1, H, T]
  timeFirst,     // [1, T, H]
  reversedTime,  // [1, H, T] stored last frame first (a negative time stride)
};

// What the front-end doubles were given, one record per preprocessor run.
class FrontEndProbe {
 public:
  struct Pass {
    std::vector<float> audio;               // "audio_signal", every sample
    std::int64_t audioLength = 0;           // "audio_length"
    std::optional<std::int64_t> melLength;  // the encoder's "mel_length", once the encoder ran
  };

  void preprocessed(std::vector<float> audio, std::int64_t audioLength);
  void encoded(std::int64_t melLength);
  std::vector<Pass> passes() const;
  // The pass under way (or the last one); a default pass before any.
  Pass last() const;

 private:
  mutable std::mutex lock_;
  std::vector<Pass> passes_;
};

std::filesystem::path writeParakeetPreprocessor(const std::filesystem::path& folder,
                                                const std::string& name = "Preprocessor.mlmodelc",
                                                std::shared_ptr<FrontEndProbe> probe = nullptr);
std::filesystem::path writeParakeetEncoder(const std::filesystem::path& folder, const std::string& name = "Encoder.mlmodelc",
                                           std::int64_t hiddenSize = 1024,
                                           EncoderLayout layout = EncoderLayout::hiddenFirst,
                                           std::shared_ptr<FrontEndProbe> probe = nullptr);
// The fused front end of tdtCtc110m: samples in, encoder frames out.
std::filesystem::path writeParakeetFusedPreprocessor(const std::filesystem::path& folder, std::int64_t hiddenSize = 512,
                                                     const std::string& name = "Preprocessor.mlmodelc");
std::filesystem::path writeParakeetDecoder(const std::filesystem::path& folder, const std::string& name = "Decoder.mlmodelc",
                                           ParakeetDecoderOptions options = {});
std::filesystem::path writeParakeetJoint(const std::filesystem::path& folder, JointScript script,
                                         const std::string& name = "JointDecision.mlmodelc",
                                         ParakeetJointOptions options = {});

// Encoder frames as the encoder double gives them: every value of frame t is t.
std::shared_ptr<platform::MLMultiArray> parakeetEncoderFrames(std::int64_t frames, std::int64_t hiddenSize = 1024,
                                                              EncoderLayout layout = EncoderLayout::hiddenFirst);

// A vocabulary file of `count` pieces "▁t0", "▁t1", ... as a JSON array.
std::string parakeetVocabularyJSON(std::int64_t count);

// Every bundle of a version (for its precision) and its vocabulary (ids 0 to blank - 1) in
// `folder`; the joint answers the blank everywhere unless a script is given.
void writeParakeetModelSet(const std::filesystem::path& folder, quenvox::AsrModelVersion version,
                           quenvox::ParakeetEncoderPrecision precision = quenvox::ParakeetEncoderPrecision::int8,
                           JointScript script = nullptr, std::shared_ptr<FrontEndProbe> probe = nullptr);

// Time spent inside the doubles' own computations since the process began, every model and
// thread together: what a benchmark subtracts to see the cost of the code around the models.
std::chrono::nanoseconds parakeetModelTime();

// Adds the time until its destruction to parakeetModelTime(); a double's computation holds one.
class ModelTimer {
 public:
  ModelTimer() : start_(std::chrono::steady_clock::now()) {}
  ~ModelTimer();
  ModelTimer(const ModelTimer&) = delete;
  ModelTimer& operator=(const ModelTimer&) = delete;

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace testsupport
