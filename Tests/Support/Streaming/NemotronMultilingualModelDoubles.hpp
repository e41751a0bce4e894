#pragma once

// Doubles of the multilingual Nemotron export: "metadata.json", "tokenizer.json" and the
// model bundles with the exact feature names, shapes, element types, states and loop-back
// outputs of the real ones:
//
//   encoder                 mel [1, F, N], mel_length [1] i32, cache_channel, cache_time,
//                           cache_len [1] i32, prompt_id [1] i32  ->  encoded [1, D, T],
//                           encoder_proj [1, T, 640], cache_channel_out, cache_time_out,
//                           cache_len_out [1] i32 (a stateful one declares its caches as states)
//   decoder                 token [1, 1] i32, token_length [1] i32, h_in, c_in [L, 1, H]
//                           ->  decoder_out [1, 640, 1], h_out, c_out
//   joint                   encoder [1, D, 1], decoder [1, 640, 1]  ->  logits [1, 1, 1, V + 1]
//   decoder_joint           the decoder's inputs and encoder  ->  logits, h_out, c_out
//   decoder_joint_argmax    the decoder's inputs and encoder  ->  token_id [1] i32, h_out, c_out
//   decoder_joint_noencproj the decoder's inputs and encoder_proj [1, 1, 640]  ->  logits, h_out, c_out
//   joint_noencproj_batched encoder_proj [1, K, 640], decoder [1, 640, 1]  ->  logits [1, K, 1, V + 1]
//
// The encoder numbers its frames as the English doubles do: every value of the stream's frame
// f holds f + 1, in "encoded" and "encoder_proj" alike (f counted by the cache length it is
// handed), and it fails unless the caches it is handed are the ones its previous pass left.
// The step models mark their state as the English doubles do (every hidden value goes up by
// one, every cell value becomes the fed token) and answer what a joint script decides for the
// frame they were given and the token fed (the blank without a script; a zero row of a
// speculative window is no frame and always answers the blank). Every prediction is written
// to a call log, in order, and counts as model time (parakeetModelTime).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualStreamingConfig.hpp"
#include "Support/Streaming/StreamingModelDoubles.hpp"

namespace testsupport {

// The predictions the doubles made, in order.
class ModelCallLog {
 public:
  struct Call {
    std::string model;                 // the bundle's name without its extension
    std::optional<std::int64_t> token;  // the "token" input, when the model takes one
    bool operator==(const Call&) const = default;
  };

  // The array inputs of one call, by feature name: the very arrays the model was given.
  using Inputs = std::map<std::string, std::shared_ptr<platform::MLMultiArray>>;

  void record(Call call, Inputs inputs = {}, std::vector<std::int64_t> frames = {}, bool backed = false);
  std::vector<Call> calls() const;
  std::vector<std::string> models() const;
  // The inputs of each call, in the order of calls().
  std::vector<Inputs> inputs() const;
  // The frames each call was given, as the encoder numbered them (see the script below): one
  // for a step model, one per row of a speculative window, none for the others.
  std::vector<std::vector<std::int64_t>> frames() const;
  // Whether each call was handed output arrays to write into (prediction options with
  // backings).
  std::vector<bool> backed() const;
  void clear();

 private:
  mutable std::mutex lock_;
  std::vector<Call> calls_;
  std::vector<Inputs> inputs_;
  std::vector<std::vector<std::int64_t>> frames_;
  std::vector<bool> backed_;
};

// A small geometry for tests: 16 mel bands, 16 new and 4 carried mel frames, a vocabulary of
// 32 with the blank 32, 8-wide encoder frames, a 2 x 640 LSTM, tiny caches, the prompts
// {"auto": 101, "en-US": 3, "fr": 5} and the tags 30 ("<en>") and 31 ("<fr>").
quenvox::NemotronMultilingualStreamingConfig smallMultilingualGeometry();

struct MultilingualExportOptions {
  // The bundles besides the encoder: "decoder", "joint", "decoder_joint",
  // "decoder_joint_argmax", "decoder_joint_noencproj", "joint_noencproj_batched".
  std::set<std::string> models{"decoder", "joint"};
  // Bundles (the encoder included) written as ".mlpackage" rather than ".mlmodelc".
  std::set<std::string> packaged{};
  bool statefulEncoder = false;
  bool encoderProjOutput = true;
  std::int64_t encoderFrames = 2;
  // The declared widths of the encoder's outputs "encoded" and "encoder_proj" (nothing:
  // encoderDim and 640).
  std::optional<std::int64_t> encodedWidth{};
  std::optional<std::int64_t> encoderProjWidth{};
  // An "encoded" declared with every dimension flexible and answered in this shape (zeros)
  // instead of the frames.
  std::optional<std::vector<std::int64_t>> encodedAnswerShape{};
  // The declared widths of the step models' inputs: "encoder" of the joint and the two fused
  // models fed encoder frames, "encoder_proj" of decoder_joint_noencproj (nothing: encoderDim
  // and 640).
  std::optional<std::int64_t> encoderInputWidth{};
  std::optional<std::int64_t> encoderProjInputWidth{};
  // The declared "encoder_proj" input of the batched joint.
  std::vector<std::int64_t> batchedProjShape{1, 4, 640};
  // A decoder without "h_out" and "c_out".
  bool decoderOmitsState = false;
  // What the step models answer for (frame, last fed token); may throw to fail a step.
  JointScript script{};
  // Outputs a model neither declares nor gives, by model name.
  std::map<std::string, std::set<std::string>> omittedOutputs{};
  // Element types of the encoder's "encoder_proj" and the batched joint's "logits"; strided
  // logits have their rows apart (and a flexible declared shape, so no output array of the
  // manager's makes them contiguous).
  platform::MLMultiArrayDataType encoderProjType = platform::MLMultiArrayDataType::float32;
  platform::MLMultiArrayDataType batchedLogitsType = platform::MLMultiArrayDataType::float32;
  bool stridedBatchedLogits = false;
  // Runs in every prediction before the double answers, with the model's name: to delay,
  // hold or fail a call.
  std::function<void(const std::string& model)> beforePrediction{};
  // Pieces that replace the default "▁w<id>" of their ids; the geometry's tags get "<en>" and
  // "<fr>" unless given here.
  std::map<std::int64_t, std::string> pieces{};
  bool writesMetadata = true;
  bool writesTokenizer = true;
  std::shared_ptr<ModelCallLog> calls{};
};

void writeMultilingualExport(const std::filesystem::path& folder, const quenvox::NemotronMultilingualStreamingConfig& config,
                             MultilingualExportOptions options = {});
// Writes one bundle of the export (by name, as ".mlmodelc" or ".mlpackage"), replacing it.
void writeMultilingualBundle(const std::filesystem::path& folder, const quenvox::NemotronMultilingualStreamingConfig& config,
                             const std::string& model, const MultilingualExportOptions& options = {});
void writeMultilingualMetadata(const std::filesystem::path& file, const quenvox::NemotronMultilingualStreamingConfig& config);

}  // namespace testsupport
