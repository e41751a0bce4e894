#pragma once

// Doubles of the English Nemotron engine's bundles (see StreamingModelDoubles.hpp for how
// they number frames and loop their caches back).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "Support/Streaming/StreamingModelDoubles.hpp"

namespace testsupport {

// A small geometry for tests: 2560-sample chunks (16 new mel frames, 4 carried, 20 per
// encoder input), 16 mel bands, 8-wide frames, a 2 x 16 LSTM, tiny caches.
quenvox::NemotronStreamingConfig smallNemotronGeometry();

struct NemotronExportOptions {
  std::int64_t outputFrames = 2;  // encoder frames per chunk
  bool zeroOutput = false;        // an encoder that answers only zeros
  bool loopsBackFresh = true;     // as for the end-of-utterance encoder
  bool writesMetadata = true;
  JointScript fusedScript{};      // writes "decoder_joint.mlmodelc" when set
  std::int64_t decoderOutFrames = 1;
  std::set<std::string> omittedEncoderOutputs{};
  std::shared_ptr<StreamingEncoderProbe> probe{};
};

// "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "tokenizer.json"
// (vocabSize pieces) and, unless told not to, "metadata.json" of the geometry, in `folder`.
void writeNemotronExport(const std::filesystem::path& folder, const quenvox::NemotronStreamingConfig& config,
                         JointScript script, NemotronExportOptions options = {});
void writeNemotronMetadata(const std::filesystem::path& file, const quenvox::NemotronStreamingConfig& config);

}  // namespace testsupport
