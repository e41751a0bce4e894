#pragma once

// Doubles of the end-of-utterance engine's bundles (see StreamingModelDoubles.hpp for how
// they number frames and loop their caches back).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "Support/Streaming/StreamingModelDoubles.hpp"

namespace testsupport {

struct EouEncoderOptions {
  quenvox::StreamingChunkSize size = quenvox::StreamingChunkSize::ms160;
  std::int64_t hiddenSize = 512;  // H of "encoded_output"
  std::int64_t extraFrames = 1;   // frames of "encoded_output" beyond the decoded ones
  // False: the cache inputs come back as they went in (no copy, no check), the way a
  // benchmark wants a model that answers at once.
  bool loopsBackFresh = true;
  std::set<std::string> omittedOutputs{};
  std::shared_ptr<StreamingEncoderProbe> probe{};
};

std::filesystem::path writeEouEncoder(const std::filesystem::path& folder, EouEncoderOptions options = {});
// The fused prediction network and joint: "targets", "h_in", "c_in", "encoder_step" in;
// "token_id", "h_out", "c_out" out.
std::filesystem::path writeEouFusedDecoderJoint(const std::filesystem::path& folder, JointScript script,
                                                std::int64_t hiddenSize = 512);

struct EouModelSetOptions {
  EouEncoderOptions encoder{};
  std::vector<std::int64_t> decoderProjectionShape{1, 640, 1};
  JointScript fusedScript{};  // writes the fused bundle when set
  std::int64_t vocabularySize = 1024;
};

// "streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc" and "vocab.json"
// in `folder`.
void writeEouModelSet(const std::filesystem::path& folder, JointScript script, EouModelSetOptions options = {});

}  // namespace testsupport
