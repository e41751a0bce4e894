#pragma once

// What computes a model. A backend turns a bundle folder (and its manifest) into a loaded
// model; a loaded model computes outputs from inputs. MLModel checks every input, output and
// state against the manifest around the backend, so a backend sees only inputs that fit and
// need not repeat those checks. A graph runtime joins as one more backend in the registry;
// nothing that calls MLModel changes.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Platform/NeuralRuntime/MLState.hpp"
#include "Platform/NeuralRuntime/ModelManifest.hpp"

namespace platform {

struct BackendPrediction {
  const MLFeatureProvider& inputs;
  // Caller arrays for outputs. A backend may write straight into them and return them as the
  // outputs; anything else it returns for a bound name is copied in by MLModel. None of them
  // shares memory with an input: such a backing is withheld here and filled by MLModel after
  // the prediction, so a backend never writes where it still reads.
  const std::map<std::string, std::shared_ptr<MLMultiArray>>& outputBackings;
  MLState* state;  // the caller's state of a stateful model, else null
};

class BackendModel {
 public:
  virtual ~BackendModel() = default;
  // Computes every declared output. Must be safe to call from several threads at once.
  // Failures are thrown (MLModelError(predictionFailed) or the backend's own error type).
  virtual std::map<std::string, MLFeatureValue> predict(const BackendPrediction& prediction) const = 0;
};

class NeuralBackend {
 public:
  virtual ~NeuralBackend() = default;
  // The name manifests use to choose this backend.
  virtual std::string_view name() const = 0;
  // Loads the bundle. Everything the loaded model needs is read here: callers may remove the
  // bundle once it is loaded (a temporary compiled copy is). Failures are thrown as
  // MLModelError (io or invalidBundle).
  virtual std::unique_ptr<BackendModel> load(const std::filesystem::path& bundle, const ModelManifest& manifest,
                                             const MLModelConfiguration& configuration) const = 0;
};

}  // namespace platform
