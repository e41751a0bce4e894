#pragma once

#include <memory>

#include "Platform/NeuralRuntime/MLModel.hpp"

namespace quenvox {

// Runs the runtime's asynchronous prediction with exactly these arguments and waits for it;
// the runtime's errors pass through unchanged.
std::shared_ptr<platform::MLFeatureProvider> compatPrediction(const platform::MLModel& model,
                                                              std::shared_ptr<const platform::MLFeatureProvider> from,
                                                              const platform::MLPredictionOptions& options);

}  // namespace quenvox
