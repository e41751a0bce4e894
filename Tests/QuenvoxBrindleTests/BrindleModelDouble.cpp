/*
 * Builds the option-scorer double on the test bundle writer. scorerInterface gives the real
 * model's feature shapes. Each call of the written bundle counts itself in the shared Script and
 * counts the non-zero context ids. It sets each live slot's logit to that slot's number of
 * non-zero option ids and turns those logits into a softmax over the live slots.
 */
#include "BrindleModelDouble.hpp"

#include <cmath>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace brindletest {

using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;

Interface scorerInterface() {
  return {{arrayFeature("context_ids", {1, 224}, MLMultiArrayDataType::int32),
           arrayFeature("option_ids", {1, 32, 96}, MLMultiArrayDataType::int32),
           arrayFeature("option_mask", {1, 32}, MLMultiArrayDataType::int32)},
          {arrayFeature("logits", {1, 32}), arrayFeature("probabilities", {1, 32})}};
}

std::filesystem::path writeDouble(const std::filesystem::path& folder, const std::string& bundleName,
                                  const Interface& interface, std::shared_ptr<Script> script) {
  return testsupport::writeBundle(
      folder, bundleName, interface.inputs, interface.outputs,
      [script](const platform::FunctionModelCall& call) {
        ++script->calls;
        const auto context = call.input("context_ids");
        const auto options = call.input("option_ids");
        const auto mask = call.input("option_mask");
        script->contextBytes = 0;
        // Counts non-zero entries, as encoded bytes always are, so a 300-byte context shows as
        // 224.
        for (std::int64_t i = 0; i < context->count(); ++i) script->contextBytes += context->value(i) != 0;
        auto logits = platform::MLMultiArray::make({1, 32}, MLMultiArrayDataType::float32);
        auto probabilities = platform::MLMultiArray::make({1, 32}, MLMultiArrayDataType::float32);
        double sum = 0;
        for (std::int64_t slot = 0; slot < 32; ++slot) {
          // Masked slots are never written, so only live slots enter the softmax.
          if (mask->value(slot) == 0) continue;
          int bytes = 0;
          for (std::int64_t j = 0; j < 96; ++j) bytes += options->value(slot * 96 + j) != 0;
          logits->setValue(slot, bytes);
          // Subtracting 96, the most a slot can hold, keeps each exponent at or below zero; the
          // shift cancels in the division below.
          sum += std::exp(bytes - 96.0);
        }
        for (std::int64_t slot = 0; slot < 32; ++slot) {
          if (mask->value(slot) != 0) probabilities->setValue(slot, std::exp(logits->value(slot) - 96.0) / sum);
        }
        // Written after the softmax into slot 31 whatever the mask says, so with fewer than 32
        // options it puts mass on a padding slot.
        if (script->paddingMass != 0.0f) probabilities->setValue(31, script->paddingMass);
        return std::map<std::string, platform::MLFeatureValue>{{"logits", platform::MLFeatureValue(logits)},
                                                               {"probabilities", platform::MLFeatureValue(probabilities)}};
      });
}

std::shared_ptr<platform::MLModel> loadDouble(const std::filesystem::path& folder, const Interface& interface,
                                              std::shared_ptr<Script> script) {
  return platform::MLModel::load(writeDouble(folder, "brindle.mlmodelc", interface, std::move(script)));
}

}  // namespace brindletest
