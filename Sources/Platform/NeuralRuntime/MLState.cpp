/*
 * Stores a state's owner, family and named buffers. Lookup by name hands out the shared buffer
 * itself, so writes through it change what later predictions read.
 */
#include "Platform/NeuralRuntime/MLState.hpp"

#include "Platform/NeuralRuntime/MLModelError.hpp"

namespace platform {

MLState::MLState(const void* owner, std::map<std::string, std::shared_ptr<MLMultiArray>> buffers, const void* family)
    : owner_(owner), family_(family), buffers_(std::move(buffers)) {}

std::shared_ptr<MLMultiArray> MLState::multiArray(const std::string& stateName) const {
  const auto found = buffers_.find(stateName);
  if (found == buffers_.end()) {
    throw MLModelError(MLModelError::Code::featureType, "the model has no state named \"" + stateName + "\"");
  }
  return found->second;
}

}  // namespace platform
