#pragma once

// The state of a stateful model: named arrays that predictions read and update in place,
// created zero-filled by MLModel::makeState() and carried by the caller across predictions.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace platform {

class MLState {
 public:
  // `family` marks the functions of one multifunction bundle, which share their states.
  MLState(const void* owner, std::map<std::string, std::shared_ptr<MLMultiArray>> buffers,
          const void* family = nullptr);

  // The buffer of a declared state; throws MLModelError(featureType) for an unknown name.
  std::shared_ptr<MLMultiArray> multiArray(const std::string& stateName) const;
  const std::map<std::string, std::shared_ptr<MLMultiArray>>& buffers() const { return buffers_; }
  // The model that made this state.
  const void* owner() const { return owner_; }
  const void* family() const { return family_; }
  // Held by a prediction for its whole run, so one state never serves two at once.
  std::mutex& predictionLock() const { return predictionLock_; }

 private:
  const void* owner_;
  const void* family_;
  std::map<std::string, std::shared_ptr<MLMultiArray>> buffers_;
  mutable std::mutex predictionLock_;
};

}  // namespace platform
