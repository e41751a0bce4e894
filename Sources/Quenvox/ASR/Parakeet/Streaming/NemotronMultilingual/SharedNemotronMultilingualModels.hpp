#pragma once

// A multilingual Nemotron export loaded once for any number of streams: its models, its
// configuration, one tokenizer, and the model configuration they were loaded with. Immutable
// once made; a copy shares the same models and tokenizer. Each manager that adopts it
// (StreamingNemotronMultilingualAsrManager::loadFromShared) makes its own stream state, so
// several managers run predictions on these models at once.
//
//   auto shared = StreamingNemotronMultilingualAsrManager::preloadShared(folder);
//   managerA.loadFromShared(shared);
//   managerB.loadFromShared(shared);

#include <memory>
#include <stdexcept>
#include <utility>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualModels.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualStreamingConfig.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTokenizer.hpp"

namespace quenvox {

class SharedNemotronMultilingualModels {
 public:
  using Model = std::shared_ptr<platform::MLModel>;
  using Role = NemotronMultilingualModelRole;

  // `models` must hold the encoder; `mlConfiguration` is the one every model but the batched
  // joint was loaded with.
  SharedNemotronMultilingualModels(NemotronMultilingualModels models, bool encoderIsStateful,
                                   NemotronMultilingualStreamingConfig config,
                                   std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer,
                                   platform::MLModelConfiguration mlConfiguration)
      : models_(std::move(models)),
        encoderIsStateful_(encoderIsStateful),
        config_(std::move(config)),
        tokenizer_(std::move(tokenizer)),
        mlConfiguration_(mlConfiguration) {
    if (!models_.model(Role::encoder) || !tokenizer_) {
      throw std::invalid_argument("a shared multilingual model set needs its encoder and tokenizer");
    }
  }

  // Null for a model the export does not have; at most one of the three fused decoder-joints.
  const Model& model(Role role) const { return models_.model(role); }
  const Model& encoder() const { return model(Role::encoder); }
  const Model& decoder() const { return model(Role::decoder); }
  const Model& joint() const { return model(Role::joint); }
  const Model& decoderJoint() const { return model(Role::decoderJoint); }
  const Model& decoderJointArgmax() const { return model(Role::decoderJointArgmax); }
  const Model& decoderJointNoEncProj() const { return model(Role::decoderJointNoEncProj); }
  const Model& jointNoEncProjBatched() const { return model(Role::jointNoEncProjBatched); }
  const NemotronMultilingualModels& models() const { return models_; }

  // The encoder keeps its caches in model state: each consumer makes its own.
  bool encoderIsStateful() const { return encoderIsStateful_; }
  const NemotronMultilingualStreamingConfig& config() const { return config_; }
  const std::shared_ptr<const NemotronMultilingualTokenizer>& tokenizer() const { return tokenizer_; }
  const platform::MLModelConfiguration& mlConfiguration() const { return mlConfiguration_; }

 private:
  NemotronMultilingualModels models_;
  bool encoderIsStateful_;
  NemotronMultilingualStreamingConfig config_;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
  platform::MLModelConfiguration mlConfiguration_;
};

}  // namespace quenvox
