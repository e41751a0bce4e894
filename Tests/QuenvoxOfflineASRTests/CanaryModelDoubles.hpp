#pragma once

// Doubles of the four Canary models with the real feature names, shapes and element types:
//
//   - the preprocessor records "audio_length" and answers "processed" [1, 128, 4] whose first
//     value is the window's first sample (the window's mark) and "processed_length" [1];
//   - the encoder answers "encoder" [1, 1024, 188] with element [0, h, t] = h + 1024 x (t % 2),
//     except [0, 1023, 187], which carries the mark; in float32, float16 or through padded
//     strides; "encoder_length" [1] when configured;
//   - the decoder records each run and answers "decoder" [1, L, 1024] whose row p holds
//     [input id p, encoder-mask sum, embeddings[0, 5, 7], p, mark];
//   - the projection answers logits [1, 32] whose best entry the script picks from the mark
//     and the position of the row it was given.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quenvox/CanaryPrecision.hpp"
#include "Support/CallLog.hpp"

namespace canarytest {

struct CanaryDecoderRun {
  std::vector<std::int64_t> inputIds;  // the filled positions
  float maskSum = 0;
  float embedding57 = 0;  // embeddings[0, 5, 7]
};

struct CanaryProbe {
  testsupport::CallLog<std::int64_t> audioLengths;  // "audio_length" of each preprocessor run
  testsupport::CallLog<CanaryDecoderRun> decoderRuns;
  void clear() {
    audioLengths.clear();
    decoderRuns.clear();
  }
};

enum class EncoderLayout { float32, float16, padded };

struct CanaryDoubleOptions {
  // The token after the row at `position` of the window marked `mark` (3 ends the window).
  std::function<std::int64_t(std::int64_t mark, std::int64_t position)> script =
      [](std::int64_t, std::int64_t) { return 3; };
  EncoderLayout encoderLayout = EncoderLayout::float32;
  std::optional<std::int64_t> encoderLength{};  // "encoder_length" when set
  std::vector<std::int64_t> encoderShape{1, 1024, 188};
  std::vector<std::int64_t> inputIdsShape{1, 16};  // as the decoder declares it
  std::set<std::string> omittedOutputs{};
  std::shared_ptr<CanaryProbe> probe = std::make_shared<CanaryProbe>();
};

// Writes the precision's four bundles into `folder`.
void writeCanaryModels(const std::filesystem::path& folder, quenvox::CanaryPrecision precision,
                       const CanaryDoubleOptions& options = {});
// "vocab.json" of the pieces by id.
void writeCanaryVocabulary(const std::filesystem::path& folder);

}  // namespace canarytest
