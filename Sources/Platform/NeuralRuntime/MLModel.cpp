#include "Platform/NeuralRuntime/MLModel.hpp"

#include <stdlib.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "Platform/Files/FileSystem.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Platform/NeuralRuntime/ModelManifest.hpp"
#include "Platform/NeuralRuntime/NeuralBackendRegistry.hpp"

namespace platform {
namespace {

[[noreturn]] void featureError(const std::string& model, const std::string& fault) {
  throw MLModelError(MLModelError::Code::featureType, model + ": " + fault);
}

bool sharesMemory(const MLMultiArray& first, const MLMultiArray& second) {
  const auto* a = static_cast<const char*>(first.dataPointer());
  const auto* b = static_cast<const char*>(second.dataPointer());
  const std::size_t aBytes = first.storageByteCount(), bBytes = second.storageByteCount();
  if (aBytes == 0 || bBytes == 0) return false;
  return std::less<>()(a, b + bBytes) && std::less<>()(b, a + aBytes);
}

// Whether any array input of the model shares memory with the array.
bool aliasesAnInput(const MLModelDescription& description, const MLFeatureProvider& input, const MLMultiArray& array) {
  for (const auto& [name, declared] : description.inputDescriptionsByName) {
    const auto value = input.featureValue(name);
    if (!value) continue;
    if (const auto inputArray = value->multiArrayValue(); inputArray && sharesMemory(*inputArray, array)) return true;
  }
  return false;
}

// Copies the package into "<name>.mlmodelc" inside a new temporary folder. Throws
// MLModelError(io) when the folder cannot be made or the copy fails (nothing is left behind).
std::filesystem::path compilePackage(const std::filesystem::path& package) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  std::string pattern = (temporary / "compiled-model-XXXXXX").string();
  if (error || ::mkdtemp(pattern.data()) == nullptr) {
    throw MLModelError(MLModelError::Code::io, "cannot make a temporary folder to compile " + package.string());
  }
  const fs::path compiled = fs::path(pattern) / package.filename().replace_extension(".mlmodelc");
  try {
    // Links inside the package stay links: one to a parent folder or to the root would
    // otherwise copy what it leads to, or copy itself without end.
    FileSystem::copyItem(fs::canonical(package), compiled);
  } catch (const std::exception& failure) {
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    throw MLModelError(MLModelError::Code::io, "cannot compile " + package.string() + ": " + failure.what());
  }
  return compiled;
}

// The manifest of a bundle folder. A folder without one was built for another runtime: no
// backend here can run it, whatever else it holds.
ModelManifest bundleManifest(const std::filesystem::path& bundle, const char* missingFolder) {
  std::error_code error;
  // A bundle that cannot be examined (a loop of links, a folder that may not be searched) is
  // not taken for a missing one: looking for its manifest fails the same way, with the reason.
  const auto type = std::filesystem::status(bundle, error).type();
  if (type != std::filesystem::file_type::directory && type != std::filesystem::file_type::none) {
    throw MLModelError(MLModelError::Code::io, missingFolder + bundle.string());
  }
  auto manifest = ModelManifest::readIfPresent(bundle);
  if (!manifest) {
    throw MLModelError(MLModelError::Code::unsupportedBundle,
                       "no backend here runs the model bundle " + bundle.string() + ": it holds no " +
                           ModelManifest::fileName + ", so it was built for another neural runtime");
  }
  return std::move(*manifest);
}

// One token per multifunction bundle folder while any of its functions is loaded.
std::shared_ptr<const int> multifunctionFamily(const std::filesystem::path& bundle) {
  static std::mutex lock;
  static std::map<std::string, std::weak_ptr<const int>> families;
  std::error_code error;
  auto key = std::filesystem::weakly_canonical(bundle, error).string();
  if (error) key = bundle.lexically_normal().string();
  const std::lock_guard guard(lock);
  if (auto family = families[key].lock()) return family;
  auto family = std::make_shared<const int>(0);
  families[key] = family;
  return family;
}

}  // namespace

MLModel::MLModel(std::filesystem::path bundle, MLModelConfiguration configuration, MLModelDescription description,
                 std::unique_ptr<BackendModel> backend, std::shared_ptr<const int> stateFamily)
    : bundle_(std::move(bundle)),
      configuration_(configuration),
      description_(std::move(description)),
      backend_(std::move(backend)),
      stateFamily_(std::move(stateFamily)) {}

MLModel::~MLModel() = default;

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& contentsOf, const MLModelConfiguration& configuration) {
  auto manifest = bundleManifest(contentsOf, "no compiled model bundle at ");
  std::shared_ptr<const int> family;
  if (!manifest.functions.empty() || configuration.functionName) {
    const std::string origin = (contentsOf / ModelManifest::fileName).string();
    if (!configuration.functionName) {
      throw MLModelError(MLModelError::Code::invalidBundle,
                         "model manifest " + origin + ": holds several functions; the configuration names none");
    }
    manifest = manifest.selectingFunction(*configuration.functionName, origin);
    family = multifunctionFamily(contentsOf);
  }
  const auto backend = NeuralBackendRegistry::shared().backend(manifest.backend);
  auto loaded = backend->load(contentsOf, manifest, configuration);
  return std::shared_ptr<MLModel>(
      new MLModel(contentsOf, configuration, manifest.description(), std::move(loaded), std::move(family)));
}

std::filesystem::path MLModel::compileModel(const std::filesystem::path& at) {
  NeuralBackendRegistry::shared().backend(bundleManifest(at, "no model bundle to compile at ").backend);
  if (at.extension() != ".mlpackage") return at;
  return compilePackage(at);
}

void MLModel::checkRunnable(const std::filesystem::path& bundle) {
  try {
    NeuralBackendRegistry::shared().backend(bundleManifest(bundle, "no compiled model bundle at ").backend);
  } catch (const MLModelError& error) {
    // The registry's message names the backend but not the bundle that asked for it.
    if (error.code() != MLModelError::Code::unknownBackend) throw;
    throw MLModelError(error.code(), "no backend here runs the model bundle " + bundle.string() + ": " + error.message());
  }
}

std::string MLModel::label() const { return "model " + bundle_.filename().string(); }

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                       const MLPredictionOptions& options) const {
  return run(input, nullptr, options);
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                                       const MLPredictionOptions& options) const {
  return run(input, &state, options);
}

std::future<std::shared_ptr<MLFeatureProvider>> MLModel::predictionAsync(std::shared_ptr<const MLFeatureProvider> input,
                                                                         MLPredictionOptions options) const {
  return std::async(std::launch::async, [self = shared_from_this(), input = std::move(input),
                                         options = std::move(options)] { return self->run(*input, nullptr, options); });
}

std::shared_ptr<MLState> MLModel::makeState() const {
  if (description_.stateDescriptionsByName.empty()) featureError(label(), "the model declares no state");
  std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
  for (const auto& [name, state] : description_.stateDescriptionsByName) {
    buffers.emplace(name, MLMultiArray::make(state.multiArrayConstraint->shape, state.multiArrayConstraint->dataType));
  }
  return std::make_shared<MLState>(this, std::move(buffers), stateFamily_.get());
}

std::shared_ptr<MLFeatureProvider> MLModel::run(const MLFeatureProvider& input, MLState* state,
                                                const MLPredictionOptions& options) const {
  const bool stateful = !description_.stateDescriptionsByName.empty();
  if (stateful && !state) featureError(label(), "the model is stateful; predict with a state from makeState()");
  if (!stateful && state) featureError(label(), "the model declares no state, but a state was given");
  const bool sameFamily = state && stateFamily_ && state->family() == stateFamily_.get();
  if (state && state->owner() != this && !sameFamily) featureError(label(), "the state was made by another model");

  for (const auto& [name, declared] : description_.inputDescriptionsByName) {
    const auto value = input.featureValue(name);
    if (!value) {
      if (declared.isOptional) continue;
      featureError(label(), "missing input feature \"" + name + "\"");
    }
    if (auto fault = declared.mismatch(*value)) featureError(label(), "input " + *fault);
  }
  for (const auto& [name, backing] : options.outputBackings) {
    const auto declared = description_.outputDescriptionsByName.find(name);
    if (declared == description_.outputDescriptionsByName.end()) {
      featureError(label(), "output backing for \"" + name + "\", which is not an output");
    }
    if (!backing) featureError(label(), "output backing for \"" + name + "\" is null");
    if (auto fault = declared->second.mismatch(MLFeatureValue(backing))) featureError(label(), "output backing " + *fault);
  }

  // An output bound to the memory of an input (a recurrent state read and written back) must
  // not be written while inputs are still read: such backings are withheld from the backend,
  // which then computes those outputs into arrays of its own, copied in below.
  std::optional<std::map<std::string, std::shared_ptr<MLMultiArray>>> separateBackings;
  for (const auto& [name, backing] : options.outputBackings) {
    if (!aliasesAnInput(description_, input, *backing)) continue;
    if (!separateBackings) separateBackings = options.outputBackings;
    separateBackings->erase(name);
  }

  std::map<std::string, MLFeatureValue> computed;
  {
    std::unique_lock<std::mutex> stateGuard;
    if (state) stateGuard = std::unique_lock(state->predictionLock());
    computed = backend_->predict(
        BackendPrediction{input, separateBackings ? *separateBackings : options.outputBackings, state});
  }

  // The computed map becomes the result: bound outputs are replaced by their backings in
  // place, so a prediction allocates no second map.
  for (const auto& [name, declared] : description_.outputDescriptionsByName) {
    const auto found = computed.find(name);
    if (found == computed.end()) {
      throw MLModelError(MLModelError::Code::predictionFailed, label() + ": produced no output \"" + name + "\"");
    }
    if (auto fault = declared.mismatch(found->second)) {
      throw MLModelError(MLModelError::Code::predictionFailed, label() + ": output " + *fault);
    }
    const auto backing = options.outputBackings.find(name);
    if (backing == options.outputBackings.end()) continue;
    const auto produced = found->second.multiArrayValue();
    if (produced != backing->second) {
      MLMultiArray::copyElements(*produced, *backing->second);
      found->second = MLFeatureValue(backing->second);
    }
  }
  for (const auto& [name, value] : computed) {
    if (!description_.outputDescriptionsByName.count(name)) {
      throw MLModelError(MLModelError::Code::predictionFailed, label() + ": produced undeclared output \"" + name + "\"");
    }
  }
  return std::make_shared<MLDictionaryFeatureProvider>(std::move(computed));
}

}  // namespace platform
