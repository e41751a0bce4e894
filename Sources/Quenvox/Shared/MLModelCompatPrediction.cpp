/*
 * Provides a blocking form of the model's prediction: the input provider is moved into the
 * asynchronous call, and the caller waits on its result.
 */
#include "Quenvox/Shared/MLModelCompatPrediction.hpp"

namespace quenvox {

std::shared_ptr<platform::MLFeatureProvider> compatPrediction(const platform::MLModel& model,
                                                              std::shared_ptr<const platform::MLFeatureProvider> from,
                                                              const platform::MLPredictionOptions& options) {
  return model.predictionAsync(std::move(from), options).get();
}

}  // namespace quenvox
