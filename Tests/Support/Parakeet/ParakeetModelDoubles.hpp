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
// the valid length and the mel length a pass used; it can also make encoder runs fail.
//
// Frame-coded audio stands in for speech whose transcript is known: every 1280-sample frame
// (one encoder frame) holds the code of one ground-truth token, or quiet. The frame-coded
// model set carries each frame's code through the front end, so the encoder's frame t holds
// the token of the window's frame t (-1 for quiet) and its joint emits it: however the audio
// is cut into windows on frame boundaries, the doubles answer with the tokens it holds.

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

// Decides a joint step from the encoder frame index (for the frame-coded set: the frame's
// token code) and the last token fed to the decoder.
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
  // Every prediction keeps a core busy this long (a stand-in for model compute).
  std::chrono::microseconds callTime{0};
};

struct ParakeetDecoderOptions {
  std::int64_t layers = 2;
  std::vector<std::int64_t> projectionShape = {1, 640, 1};
  platform::MLMultiArrayDataType projectionType = platform::MLMultiArrayDataType::float32;
  bool omitsProjection = false;
  std::chrono::microseconds callTime{0};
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
    std::vector<float> mel;                 // the encoder's "mel", every value, when kept
  };

  // From now on each pass keeps the encoder's whole "mel" input.
  void keepMel();
  void preprocessed(std::vector<float> audio, std::int64_t audioLength);
  // Completes the oldest pass under way; for models without a preprocessor (no pass under way)
  // it records a pass of its own with no audio. Throws the injected failures (failEncodes).
  void encoded(std::int64_t melLength, const platform::MLMultiArray& mel);
  std::vector<Pass> passes() const;
  // The pass under way (or the last one); a default pass before any.
  Pass last() const;
  // The next `count` encoder runs fail, as a model whose prediction fails would.
  void failEncodes(int count);

 private:
  mutable std::mutex lock_;
  std::vector<Pass> passes_;
  int encodeFailures_ = 0;
  bool keepsMel_ = false;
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

// --- Frame-coded audio ---

inline constexpr std::int64_t codedFrameSamples = 1280;

// One frame of 1280 samples per entry: a token's frame holds a steady level that encodes the
// token id (0 to 8191; loud enough to count as speech), a quiet frame holds zeros.
std::vector<float> frameCodedAudio(const std::vector<std::optional<std::int64_t>>& tokensPerFrame);
// The code the frame-coded front end reads from a frame's first sample: the token, or -1.
std::int64_t frameCode(float sample);

// Code 0 marks a loud frame without a word (a breath).
inline constexpr std::int64_t breathCode = 0;

// Emits the token a frame carries and moves one frame on; the blank on quiet frames, on
// breaths and when the frame's token is the one last fed (ground truths never hold a token
// twice in a row).
JointScript frameCodedJoint(std::int64_t blank);

// Speech-like ground truth over `frames` frames, the same for the same seed: words of one to
// three tokens on consecutive frames, one to three quiet frames between words, a pause of 20
// to 40 quiet frames after every 15 to 25 words, token ids from 1 to vocabularySize - 1, no id
// twice in a row. The speech ends with a breath; the last 20 frames are quiet. About one token
// every two frames.
std::vector<std::optional<std::int64_t>> codedSpeech(std::int64_t frames, std::int64_t vocabularySize,
                                                     std::uint32_t seed = 1);
// The tokens of a ground truth in order (breaths left out).
std::vector<std::int64_t> codedTokens(const std::vector<std::optional<std::int64_t>>& tokensPerFrame);

struct FrameCodedModelOptions {
  // Each prediction of every model keeps a core busy this long.
  std::chrono::microseconds callTime{0};
  // Default: frameCodedJoint of the version's blank.
  JointScript script = nullptr;
  // Records every window the preprocessor is given.
  std::shared_ptr<FrontEndProbe> probe = nullptr;
};

// Every bundle of a version and its vocabulary, with the frame-coded front end.
void writeFrameCodedParakeetModelSet(const std::filesystem::path& folder, quenvox::AsrModelVersion version,
                                     FrameCodedModelOptions options = {});

}  // namespace testsupport
