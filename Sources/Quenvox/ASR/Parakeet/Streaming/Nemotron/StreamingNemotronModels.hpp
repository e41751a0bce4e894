#pragma once

// The loaded bundles of one English Nemotron export, looked up by role, with its vocabulary and
// its geometry. Read-only once loaded and shareable.

#include <filesystem>
#include <memory>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

enum class NemotronModelRole { encoder, decoder, joint, decoderJoint };

struct StreamingNemotronModels {
  using Model = std::shared_ptr<platform::MLModel>;

  Model encoder;       // "encoder/encoder_int8.mlmodelc"
  Model decoder;       // "decoder.mlmodelc", the prediction network
  Model joint;         // "joint.mlmodelc"
  Model decoderJoint;  // "decoder_joint.mlmodelc", the two fused; null when the export has none
  std::shared_ptr<const Tokenizer> tokenizer;  // "tokenizer.json"
  NemotronStreamingConfig config;              // "metadata.json", else the built-in geometry

  // The model of a role; null for the fused one when the export has none.
  const Model& model(NemotronModelRole role) const;

  // Loads an export's folder with one configuration for every bundle. Everything comes from
  // this folder: an export without "metadata.json" gets the built-in (2240 ms) geometry and one
  // without "decoder_joint.mlmodelc" no fused model. Throws the metadata reader's, the
  // runtime's and the tokenizer's errors.
  static StreamingNemotronModels load(const std::filesystem::path& folder,
                                      const platform::MLModelConfiguration& configuration, const AppLogger& logger);
};

}  // namespace quenvox
