/*
 * Builds a test backend whose models throw MLModelError on request, driven by the options JSON in
 * each manifest. load parses the options and throws an io error at once when "loadFailure" is
 * present. Otherwise it wraps the function backend's model in a FaultyModel, together with the
 * optional prediction failure text and the optional prediction limit. Each predict call increments
 * a shared atomic counter before checking either fault, so predictions that fail still count.
 * registerOnce adds one instance to the shared registry.
 */
#include "Support/FaultyBackend.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <string>

#include "Platform/NeuralRuntime/FunctionBackend.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Platform/NeuralRuntime/NeuralBackendRegistry.hpp"

namespace testsupport {

namespace {

using platform::MLModelError;

class FaultyModel : public platform::BackendModel {
 public:
  FaultyModel(std::unique_ptr<platform::BackendModel> inner, std::optional<std::string> predictionFailure,
              std::optional<std::int64_t> failAfter)
      : inner_(std::move(inner)), predictionFailure_(std::move(predictionFailure)), failAfter_(failAfter) {}

  std::map<std::string, platform::MLFeatureValue> predict(const platform::BackendPrediction& prediction) const override {
    // Pre-increment numbers the first call 1. With failAfter 2, calls 1 and 2 reach the inner
    // model and call 3 throws "injected failure of prediction 3 (after 2)". The atomic gives
    // concurrent calls distinct numbers.
    const std::int64_t number = ++predictions_;
    // predictionFailure is checked first, so when both options are set every call fails with its
    // text.
    if (predictionFailure_) throw MLModelError(MLModelError::Code::predictionFailed, *predictionFailure_);
    if (failAfter_ && number > *failAfter_) {
      throw MLModelError(MLModelError::Code::predictionFailed, "injected failure of prediction " +
                                                                   std::to_string(number) + " (after " +
                                                                   std::to_string(*failAfter_) + ")");
    }
    return inner_->predict(prediction);
  }

 private:
  std::unique_ptr<platform::BackendModel> inner_;
  std::optional<std::string> predictionFailure_;
  std::optional<std::int64_t> failAfter_;
  mutable std::atomic<std::int64_t> predictions_{0};
};

}  // namespace

void FaultyBackend::registerOnce() {
  // The function-local static runs its initializer only once, even under concurrent calls, so the
  // registry receives a single FaultyBackend.
  static const bool registered = [] {
    platform::NeuralBackendRegistry::shared().add(std::make_shared<FaultyBackend>());
    return true;
  }();
  (void)registered;
}

std::unique_ptr<platform::BackendModel> FaultyBackend::load(const std::filesystem::path& bundle,
                                                            const platform::ModelManifest& manifest,
                                                            const platform::MLModelConfiguration& configuration) const {
  // Parsing without exceptions turns malformed JSON into a discarded value, which is not an
  // object, so every option then reads as absent.
  const auto options = nlohmann::json::parse(manifest.optionsJSON, nullptr, false);
  const auto text = [&](const char* key) -> std::optional<std::string> {
    if (!options.is_object() || !options.contains(key)) return std::nullopt;
    // A non-string value still switches the fault on with generic text. For example,
    // "loadFailure": true gives the message "injected loadFailure".
    return options[key].is_string() ? options[key].get<std::string>() : std::string("injected ") + key;
  };
  if (const auto failure = text("loadFailure")) throw MLModelError(MLModelError::Code::io, *failure);
  std::optional<std::int64_t> failAfter;
  if (options.is_object() && options.contains("failAfterPredictions")) {
    failAfter = options["failAfterPredictions"].get<std::int64_t>();
  }
  return std::make_unique<FaultyModel>(platform::FunctionBackend().load(bundle, manifest, configuration),
                                       text("predictionFailure"), failAfter);
}

}  // namespace testsupport
