#pragma once

// The loaded bundles of one end-of-utterance size, looked up by role, with its vocabulary.
// Read-only once loaded and shareable.

#include <filesystem>
#include <memory>

#include "Platform/Core/Environment.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

enum class StreamingEouModelRole { streamingEncoder, decoder, joint, fusedDecoderJoint };

struct StreamingEouModels {
  using Model = std::shared_ptr<platform::MLModel>;

  Model streamingEncoder;   // "streaming_encoder.mlmodelc"
  Model decoder;            // "decoder.mlmodelc", the prediction network
  Model joint;              // "joint_decision.mlmodelc"
  Model fusedDecoderJoint;  // "decoder_joint_decision_fused.mlmodelc"; null unless switched on
  std::shared_ptr<const Tokenizer> tokenizer;  // "vocab.json"

  // The model of a role; null for the fused one when it was not loaded.
  const Model& model(StreamingEouModelRole role) const;

  // Loads the three required bundles and the vocabulary of a size's folder, and the fused
  // bundle when the TARQ_EOU_FUSED variable of `environment` is exactly "1" and the bundle is
  // there (a missing one is logged as a warning, and the reference path serves). Throws the
  // runtime's load errors and the tokenizer's errors.
  static StreamingEouModels load(const std::filesystem::path& folder, const platform::MLModelConfiguration& configuration,
                                 const AppLogger& logger,
                                 const platform::Environment& environment = platform::processVariable);
};

}  // namespace quenvox
