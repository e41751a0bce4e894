#pragma once

// The recurrent state of an LS-EEND stream: six float32 tensors on aligned storage whose rows
// may be padded to 16 elements. Copying the record shares the arrays; copy() makes new ones.
//   encRetKv     [encNLayers, 1, nHeads, headDim, headDim]
//   encRetScale  [encNLayers, 1]
//   encConvCache [encNLayers, 1, convKernelSize, nUnits]
//   cnnWindow    [1, nUnits, 2 convDelay]
//   decRetKv     [decNLayers, maxNspks, nHeads, headDim, headDim]
//   decRetScale  [decNLayers, 1]

#include <array>
#include <memory>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDMetadata.hpp"

namespace quenvox {

struct LSEENDState {
  std::shared_ptr<platform::MLMultiArray> encRetKv, encRetScale, encConvCache, cnnWindow, decRetKv, decRetScale;

  // Six zero-filled aligned arrays. Throws the allocator's error.
  explicit LSEENDState(const LSEENDMetadata& metadata);
  LSEENDState(std::shared_ptr<platform::MLMultiArray> encRetKv, std::shared_ptr<platform::MLMultiArray> encRetScale,
              std::shared_ptr<platform::MLMultiArray> encConvCache, std::shared_ptr<platform::MLMultiArray> cnnWindow,
              std::shared_ptr<platform::MLMultiArray> decRetKv, std::shared_ptr<platform::MLMultiArray> decRetScale);

  // Every element zero, padding included.
  void reset() const;
  // New aligned arrays with this state's values. Throws the allocator's error.
  LSEENDState copy() const;
  // This state's values into another state's arrays.
  void copy(const LSEENDState& to) const;
  // The arrays in the order of LSEENDTable::stateInputs.
  std::array<std::shared_ptr<platform::MLMultiArray>, 6> arrays() const;
};

}  // namespace quenvox
