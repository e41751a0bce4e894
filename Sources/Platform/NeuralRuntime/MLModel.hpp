#pragma once

// A compiled model bundle (a ".mlmodelc" folder) loaded for prediction. The bundle's manifest
// names the backend that computes it and declares its features; MLModel checks every input,
// output backing, output and state against those declarations, so a wrong name, type or shape
// is an error that says what was expected and what came.

#include <filesystem>
#include <future>
#include <memory>

#include "Platform/NeuralRuntime/MLFeatureDescription.hpp"
#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Platform/NeuralRuntime/MLPredictionOptions.hpp"
#include "Platform/NeuralRuntime/MLState.hpp"

namespace platform {

class BackendModel;
class NeuralBackend;

class MLModel : public std::enable_shared_from_this<MLModel> {
 public:
  // Loads a bundle folder. Throws MLModelError: io (no bundle; an unreadable manifest, or one
  // whose existence cannot be told, such as a loop of links: "cannot read the model manifest
  // <path>: <reason>"), unsupportedBundle (no manifest), invalidBundle, unknownBackend, or what
  // the backend throws while loading. A multifunction
  // bundle loads the function the configuration names (invalidBundle without a name or for an
  // unknown one); the functions of one bundle accept each other's states.
  static std::shared_ptr<MLModel> load(const std::filesystem::path& contentsOf,
                                       const MLModelConfiguration& configuration = {});
  // The compiled form of a model, ready for load(). A package (a folder whose name ends in
  // ".mlpackage", holding a manifest like a bundle) is compiled into "<name>.mlmodelc" in a new
  // temporary folder, whose path is returned; symbolic links inside the package stay links
  // (what they lead to is never copied). The package is left as it is, and moving or
  // removing the result is the caller's business. Any other bundle is its own compiled form
  // and comes back unchanged. Either way the manifest must read and name a registered
  // backend. Throws MLModelError (io, invalidBundle, unknownBackend) otherwise.
  static std::filesystem::path compileModel(const std::filesystem::path& at);
  // Whether a backend of this build runs the bundle, asked without loading it: reads only the
  // manifest and throws what load() would throw before a backend reads the bundle (io,
  // unsupportedBundle, invalidBundle, unknownBackend), naming the bundle.
  static void checkRunnable(const std::filesystem::path& bundle);
  ~MLModel();

  const MLModelDescription& modelDescription() const { return description_; }
  const MLModelConfiguration& configuration() const { return configuration_; }
  const std::filesystem::path& bundlePath() const { return bundle_; }

  // Runs the model. Thread-safe: predictions of one model may run at the same time.
  std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                const MLPredictionOptions& options = {}) const;
  // Runs a stateful model with a state it made; the state's arrays are updated in place.
  std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, MLState& state,
                                                const MLPredictionOptions& options = {}) const;
  // Runs the model on another thread; the future gives the outputs or the failure.
  std::future<std::shared_ptr<MLFeatureProvider>> predictionAsync(std::shared_ptr<const MLFeatureProvider> input,
                                                                  MLPredictionOptions options = {}) const;

  // A fresh, zero-filled state for a stateful model. Throws MLModelError(featureType) when
  // the model declares no state.
  std::shared_ptr<MLState> makeState() const;

 private:
  MLModel(std::filesystem::path bundle, MLModelConfiguration configuration, MLModelDescription description,
          std::unique_ptr<BackendModel> backend, std::shared_ptr<const int> stateFamily);
  std::shared_ptr<MLFeatureProvider> run(const MLFeatureProvider& input, MLState* state,
                                         const MLPredictionOptions& options) const;
  std::string label() const;

  std::filesystem::path bundle_;
  MLModelConfiguration configuration_;
  MLModelDescription description_;
  std::unique_ptr<BackendModel> backend_;
  // The functions of one multifunction bundle share this token and accept each other's
  // states; null for a bundle of one function, whose states only the model that made them takes.
  std::shared_ptr<const int> stateFamily_;
};

}  // namespace platform
