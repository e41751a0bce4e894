#pragma once

// Doubles of the four Paraformer models with the real feature names, shapes and element types:
//
//   - the preprocessor answers `frames` feature frames (N / 960 unless set) whose values in
//     frame t are t + 1, and records the largest waveform value;
//   - the encoder records "speech_lengths", the bucket and how many "speech" rows hold
//     anything, and answers "enc_out" [1, bucket, 512] whose row i is i + 1 in every value
//     (float32, float16, padded strides or int32);
//   - the CIF model answers the scripted weights, zeros after them;
//   - the decoder records "elen", "tn" and the first value of every "ac" row, and answers
//     logits [1, 128, 16] whose best id in slot k is the script's k-th id (0 past it).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quenvox/ASR/Paraformer/ParaformerConfig.hpp"

namespace paraformertest {

struct ParaformerCalls {
  float largestWaveform = 0;
  std::int64_t speechLength = -1;
  std::int64_t bucket = -1;
  std::int64_t filledSpeechRows = -1;
  std::int64_t decoderRuns = 0;
  std::int64_t elen = -1;
  std::int64_t tn = -1;
  std::vector<float> acFirstValues;
};

class ParaformerProbe {
 public:
  template <class Change>
  void update(Change change) {
    std::lock_guard guard(lock_);
    change(calls_);
  }
  ParaformerCalls calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  mutable std::mutex lock_;
  ParaformerCalls calls_;
};

enum class RowLayout { float32, float16, padded, int32 };

struct ParaformerDoubleOptions {
  std::optional<std::int64_t> frames{};
  std::vector<float> alphas{};
  std::vector<std::int64_t> ids{};
  RowLayout rowLayout = RowLayout::float32;
  std::set<std::string> omittedOutputs{};
  std::shared_ptr<ParaformerProbe> probe = std::make_shared<ParaformerProbe>();
};

void writeParaformerModels(const std::filesystem::path& folder, quenvox::ParaformerPrecision precision,
                           const ParaformerDoubleOptions& options = {});
// Ids 3.. of the pieces, as a JSON array with "<blank>", "<s>" and "</s>" first.
void writeParaformerVocabulary(const std::filesystem::path& folder, const std::vector<std::string>& pieces);

}  // namespace paraformertest
