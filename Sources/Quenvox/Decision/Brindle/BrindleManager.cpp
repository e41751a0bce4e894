/*
 * Runs the option scorer on a platform neural model. The constructor checks the model's inputs and
 * outputs against BrindleConstants. score encodes the request with BrindleInput, runs one
 * prediction under the mutex, and lets BrindleOutput check the outputs and pick an option. load
 * fetches the model through ModelHub; loadFrom takes a local path or file URL and compiles a
 * package first.
 */
#include "Quenvox/Decision/Brindle/BrindleManager.hpp"

#include <regex>
#include <set>
#include <system_error>

#include "Platform/Files/StandardFolders.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/Decision/Brindle/BrindleError.hpp"
#include "Quenvox/Decision/Brindle/BrindleInput.hpp"
#include "Quenvox/Decision/Brindle/BrindleOutput.hpp"
#include "Quenvox/Decision/Brindle/BrindlePackage.hpp"
#include "Quenvox/ModelNamesDiarization.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox {

namespace fs = std::filesystem;
using platform::MLMultiArrayDataType;

namespace {

std::shared_ptr<platform::MLMultiArray> makeArray(const std::vector<std::int32_t>& values,
                                                  std::vector<std::int64_t> shape) {
  // The copy writes values.size() elements into the array's buffer, so callers pass vectors whose
  // size equals the shape's product (224, 3072 and 32 here).
  auto array = platform::MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
  std::copy(values.begin(), values.end(), static_cast<std::int32_t*>(array->dataPointer()));
  return array;
}

std::vector<float> readOutput(std::string_view name, const platform::MLFeatureProvider& outputs) {
  const auto value = outputs.featureValue(std::string(name));
  const auto array = value ? value->multiArrayValue() : nullptr;
  // A missing feature, a non-array value, another element type or any shape but [1, 32] all fail
  // the same way, before any element is read.
  if (!array || array->dataType() != MLMultiArrayDataType::float32 ||
      array->shape() != std::vector<std::int64_t>(BrindleConstants::slotShape.begin(), BrindleConstants::slotShape.end())) {
    throw BrindleError::invalidOutput(std::string(name) + " must be float32 [1, 32]");
  }
  std::vector<float> values(BrindleConstants::maximumOptions);
  // Reads each of the 32 slots by flat index and casts the value back to float.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(array->value(static_cast<std::int64_t>(i)));
  return values;
}

template <std::size_t N>
bool hasArray(const platform::MLFeatureDescription& feature, MLMultiArrayDataType type,
              const std::array<std::int64_t, N>& shape) {
  const auto& constraint = feature.multiArrayConstraint;
  // Matches only a multi-array feature whose constraint has exactly the expected element type and
  // shape.
  return feature.type == platform::MLFeatureType::multiArray && constraint && constraint->dataType == type &&
         constraint->shape == std::vector<std::int64_t>(shape.begin(), shape.end());
}

std::shared_ptr<platform::MLModel> loadBundle(const fs::path& bundle, platform::MLComputeUnits computeUnits) {
  platform::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  return platform::MLModel::load(bundle, configuration);
}

}  // namespace

BrindleManager::BrindleManager(std::shared_ptr<platform::MLModel> model) : model_(std::move(model)) {
  // A null model is refused before validateModel dereferences it.
  if (!model_) throw BrindleError::invalidModel("No model");
  validateModel(model_->modelDescription());
}

void BrindleManager::validateModel(const platform::MLModelDescription& description) {
  namespace c = BrindleConstants;
  const std::set<std::string> expected{std::string(c::contextIds), std::string(c::optionIds), std::string(c::optionMask)};
  std::set<std::string> names;
  for (const auto& [name, feature] : description.inputDescriptionsByName) names.insert(name);
  // Input names must match as a set, so a missing or an extra input both fail. Because the names
  // are then known to be present, the at() calls below cannot throw.
  if (names != expected) throw BrindleError::invalidModel("Unexpected input names");
  const auto& inputs = description.inputDescriptionsByName;
  const auto wrong = [](std::string_view name) {
    return BrindleError::invalidModel("Unexpected shape or type for " + std::string(name));
  };
  if (!hasArray(inputs.at(std::string(c::contextIds)), MLMultiArrayDataType::int32, c::contextShape)) throw wrong(c::contextIds);
  if (!hasArray(inputs.at(std::string(c::optionIds)), MLMultiArrayDataType::int32, c::optionIdsShape)) throw wrong(c::optionIds);
  if (!hasArray(inputs.at(std::string(c::optionMask)), MLMultiArrayDataType::int32, c::slotShape)) throw wrong(c::optionMask);
  for (const auto name : {c::logits, c::probabilities}) {
    const auto found = description.outputDescriptionsByName.find(std::string(name));
    if (found == description.outputDescriptionsByName.end() ||
        !hasArray(found->second, MLMultiArrayDataType::float32, c::slotShape)) {
      throw wrong(name);
    }
  }
}

BrindleResult BrindleManager::score(const std::string& context, const std::vector<std::string>& options,
                                    const platform::CancellationToken& token) {
  namespace c = BrindleConstants;
  // Cancellation is checked only here, before encoding; the token is not consulted again.
  token.throwIfCancelled();
  // Encoding throws BrindleError before the lock is taken, so a bad request never waits on other
  // calls.
  BrindleInput input(context, options);
  const platform::MLDictionaryFeatureProvider provider({
      {std::string(c::contextIds), platform::MLFeatureValue(makeArray(input.contextIds, {c::contextShape.begin(), c::contextShape.end()}))},
      {std::string(c::optionIds), platform::MLFeatureValue(makeArray(input.optionIds, {c::optionIdsShape.begin(), c::optionIdsShape.end()}))},
      {std::string(c::optionMask), platform::MLFeatureValue(makeArray(input.optionMask, {c::slotShape.begin(), c::slotShape.end()}))},
  });
  std::shared_ptr<platform::MLFeatureProvider> outputs;
  {
    // Only the prediction is serialised; encoding and output checks run outside the lock, so
    // concurrent calls overlap everywhere except the model run.
    const std::lock_guard guard(lock_);
    outputs = model_->prediction(provider);
  }
  const auto logits = readOutput(c::logits, *outputs);
  const auto raw = readOutput(c::probabilities, *outputs);
  // The option count lets BrindleOutput drop the padded slots and require their raw probabilities
  // to be zero.
  BrindleOutput output(logits, raw, static_cast<int>(options.size()));
  // selectedIndex is always below options.size(), because BrindleOutput picks among only the first
  // optionCount slots.
  return {.selectedIndex = output.selectedIndex,
          .selectedOption = options[static_cast<std::size_t>(output.selectedIndex)],
          .probabilities = std::move(output.probabilities),
          .rawProbabilities = std::move(output.rawProbabilities),
          .logits = std::move(output.logits),
          .contextWasTruncated = input.contextWasTruncated,
          .truncatedOptionIndices = std::move(input.truncatedOptionIndices)};
}

fs::path BrindleManager::defaultCacheDirectory() {
  try {
    return platform::StandardFolders::applicationSupport("Quenvox/Models");
  } catch (const std::exception&) {
    // Without a home folder there is no data folder; the temporary folder stands in.
    return fs::temp_directory_path() / "Quenvox/Models";
  }
}

std::unique_ptr<BrindleManager> BrindleManager::load(const std::optional<fs::path>& cacheDirectory,
                                                     platform::MLComputeUnits computeUnits,
                                                     const DownloadProgressHandler& progressHandler,
                                                     const platform::CancellationToken& token) {
  const fs::path root = cacheDirectory ? *cacheDirectory : defaultCacheDirectory();
  const std::string file(ModelNames::Brindle::modelFile);
  // Requests just this one file under the root, with the default download configuration.
  auto models = ModelHub::loadModels(Repo::brindle, {file}, root, computeUnits, std::nullopt,
                                     DownloadConfig::defaultConfig, progressHandler, token);
  const auto found = models.find(file);
  // A result that lacks the key or holds a null model becomes invalidModel instead of reaching the
  // constructor.
  if (found == models.end() || !found->second) throw BrindleError::invalidModel("Downloaded model is missing " + file);
  return std::make_unique<BrindleManager>(found->second);
}

std::unique_ptr<BrindleManager> BrindleManager::loadFrom(const std::string& location, platform::MLComputeUnits computeUnits,
                                                     const fs::path& temporaryRoot) {
  static const std::regex scheme(R"(^([A-Za-z][A-Za-z0-9+.\-]*):)");
  fs::path path = location;
  std::smatch match;
  if (std::regex_search(location, match, scheme)) {
    if (location.rfind("file://", 0) != 0) throw BrindleError::invalidModel("A local file URL is required");
    path = location.substr(7);
  }
  if (path.empty()) throw BrindleError::invalidModel("A local file URL is required");
  // A trailing "/" leaves the folder's name as the last component.
  if (!path.has_filename()) path = path.parent_path();
  // Only the extension decides how the path is treated; for example, "m.mlpackage/" is handled as
  // a package once the slash is dropped.
  const auto extension = path.extension().string();
  if (extension == ".mlpackage") {
    // prepare may return a copy in a temporary folder; that folder is removed on both the failure
    // and the success path below.
    const auto package = BrindlePackage::prepare(path, temporaryRoot);
    fs::path compiled;
    try {
      compiled = platform::MLModel::compileModel(package.url);
    } catch (...) {
      std::error_code ignored;
      if (package.temporaryDirectory) fs::remove_all(*package.temporaryDirectory, ignored);
      // The compile error is rethrown unchanged, after the copy is removed.
      throw;
    }
    std::error_code ignored;
    if (package.temporaryDirectory) fs::remove_all(*package.temporaryDirectory, ignored);
    return std::make_unique<BrindleManager>(loadBundle(compiled, computeUnits));
  }
  if (extension == ".mlmodelc") return std::make_unique<BrindleManager>(loadBundle(path, computeUnits));
  throw BrindleError::invalidModel("Expected a .mlpackage or .mlmodelc URL");
}

}  // namespace quenvox
