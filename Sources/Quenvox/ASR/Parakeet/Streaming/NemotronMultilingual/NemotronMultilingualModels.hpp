#pragma once

// The model bundles of one multilingual Nemotron export, looked up by role: a cache-aware
// streaming encoder, and the models that decode its frames. A folder carries at most one of
// the three fused decoder-joints:
//
//   decoderJointArgmax     (B2)  decoder, joint and argmax in one; answers the token itself
//   decoderJointNoEncProj  (B3)  decoder and joint fed the encoder's projected frame
//   decoderJoint           (B1)  decoder and joint; answers logits
//
// else the bare decoder and joint pair; the batched joint scores a window of projected
// frames at once (speculative blank decoding).

#include <array>
#include <cstddef>
#include <memory>

#include "Platform/NeuralRuntime/MLModel.hpp"

namespace quenvox {

enum class NemotronMultilingualModelRole {
  encoder,
  decoder,
  joint,
  decoderJoint,
  decoderJointArgmax,
  decoderJointNoEncProj,
  jointNoEncProjBatched
};

// Every role, in declaration order.
inline constexpr std::array<NemotronMultilingualModelRole, 7> allNemotronMultilingualModelRoles{
    NemotronMultilingualModelRole::encoder,          NemotronMultilingualModelRole::decoder,
    NemotronMultilingualModelRole::joint,            NemotronMultilingualModelRole::decoderJoint,
    NemotronMultilingualModelRole::decoderJointArgmax, NemotronMultilingualModelRole::decoderJointNoEncProj,
    NemotronMultilingualModelRole::jointNoEncProjBatched};

struct NemotronMultilingualModels {
  using Model = std::shared_ptr<platform::MLModel>;

  // The model of a role; null when the export has none.
  const Model& model(NemotronMultilingualModelRole role) const { return models[static_cast<std::size_t>(role)]; }
  Model& model(NemotronMultilingualModelRole role) { return models[static_cast<std::size_t>(role)]; }

  std::array<Model, 7> models{};
};

}  // namespace quenvox
