#pragma once

#include <map>
#include <memory>
#include <string>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace platform {

struct MLPredictionOptions {
  // Caller arrays for named outputs: a bound output is written into its array, and the
  // prediction's value for that name is that very array. Unbound outputs are allocated.
  std::map<std::string, std::shared_ptr<MLMultiArray>> outputBackings;
};

}  // namespace platform
