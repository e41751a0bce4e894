#pragma once

// A double of the option-scoring model: the logit of a live slot is the number of bytes in
// it, the probabilities are their softmax, and a script can put mass on a padding slot.

#include <filesystem>
#include <memory>
#include <vector>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Support/BundleBuilder.hpp"

namespace brindletest {

struct Script {
  int calls = 0;
  int contextBytes = 0;      // non-zero context entries of the last call
  float paddingMass = 0.0f;  // the raw probability given to the last slot
};

struct Interface {
  std::vector<platform::MLFeatureDescription> inputs;
  std::vector<platform::MLFeatureDescription> outputs;
};

// The real model's features, in the order context, options, mask / logits, probabilities.
Interface scorerInterface();

// Writes the double as `folder/bundleName` and returns its path.
std::filesystem::path writeDouble(const std::filesystem::path& folder, const std::string& bundleName,
                                  const Interface& interface, std::shared_ptr<Script> script);
std::shared_ptr<platform::MLModel> loadDouble(const std::filesystem::path& folder, const Interface& interface,
                                              std::shared_ptr<Script> script);

}  // namespace brindletest
