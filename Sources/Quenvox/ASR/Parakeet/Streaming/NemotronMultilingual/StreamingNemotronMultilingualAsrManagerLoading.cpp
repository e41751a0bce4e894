// Per-instance loading of the multilingual Nemotron recogniser: bundle location with
// compile-once, compute units per model, the decode path a folder offers, prediction options
// and step buffers.

#include <algorithm>

#include "Platform/Core/Environment.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/NeuralRuntime/MLFeatureDescription.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualErrors.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualSwitches.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"

namespace quenvox {

namespace fs = std::filesystem;
namespace table = NemotronMultilingualTable;
namespace errors = NemotronMultilingualErrors;
namespace files = platform::FileSystem;
using platform::MLModel;
using platform::MLModelConfiguration;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Role = NemotronMultilingualModelRole;

namespace {

std::string compiledName(std::string_view name) { return std::string(name) + std::string(table::compiledExtension); }
std::string packageName(std::string_view name) { return std::string(name) + std::string(table::packageExtension); }

std::optional<platform::MLComputeUnits> computeUnits(const std::string& value) {
  if (value == "CPU" || value == "CPU_ONLY") return platform::MLComputeUnits::cpuOnly;
  if (value == "CPU_AND_NE") return platform::MLComputeUnits::cpuAndNeuralEngine;
  if (value == "CPU_AND_GPU") return platform::MLComputeUnits::cpuAndGPU;
  if (value == "ALL") return platform::MLComputeUnits::all;
  return std::nullopt;
}

// The encoder's frames are copied one at a time into step buffers of fixed widths: an encoder
// that declares other widths is refused now rather than overrunning a buffer later. A
// flexible (-1) width is checked frame by frame instead.
void requireFittingFrames(const MLModel& encoder, std::int64_t encoderDim) {
  const auto& outputs = encoder.modelDescription().outputDescriptionsByName;
  const auto check = [&](const char* feature, std::size_t dimension, std::int64_t expected, const char* buffer) {
    const auto found = outputs.find(feature);
    if (found == outputs.end() || !found->second.multiArrayConstraint) return;
    const auto& shape = found->second.multiArrayConstraint->shape;
    if (shape.size() == 3 && (shape[dimension] == -1 || shape[dimension] == expected)) return;
    throw errors::widthMismatch(encoder.bundlePath().filename().string(), feature, shape, buffer, expected);
  };
  check(table::encoded, 1, encoderDim, "encoder step buffer (encoder_dim)");
  check(table::encoderProj, 2, table::projectionWidth, "projected encoder step buffer");
}

bool isLoopback(const std::string& name) {
  return std::find(table::loopbackOutputNames.begin(), table::loopbackOutputNames.end(), name) !=
         table::loopbackOutputNames.end();
}

}  // namespace

// --- Bundles and compute units ---

fs::path StreamingNemotronMultilingualAsrManager::locateModelBundle(const fs::path& folder, const std::string& compiled,
                                                                    const std::string& uncompiled) const {
  if (const fs::path bundle = folder / compiled; files::exists(bundle)) return bundle;
  const fs::path package = folder / uncompiled;
  if (!files::exists(package)) throw errors::bundleNotFound(compiled, uncompiled, folder);
  const fs::path cache = folder / compiledName(package.stem().string());
  if (files::exists(cache)) return cache;

  logger_.info("Compiling " + uncompiled + " to .mlmodelc (first run only)...");
  const fs::path temporary = runtime_.compileModel(package);
  try {
    // Another manager may have cached its own compile meanwhile: the newest one stays.
    platform::FileSystem::removeAll(cache);
    runtime_.moveItem(temporary, cache);
  } catch (...) {
    logger_.warning("Could not cache compiled model next to .mlpackage (" + describeError(std::current_exception()) +
                    "); using temp path.");
    return temporary;
  }
  std::error_code ignored;
  fs::remove(temporary.parent_path(), ignored);  // the compiler's folder, when it is now empty
  return cache;
}

MLModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(const std::string& name,
                                                                                  const MLModelConfiguration& base,
                                                                                  const AppLogger& logger) {
  const auto value = platform::processVariable(name.c_str());
  if (!value) return base;
  const std::string upper = platform::UnicodeText::uppercased(*value);
  const auto units = computeUnits(upper);
  if (!units) {
    logger.warning("Unknown value for " + name + ": " + upper + "; ignoring");
    return base;
  }
  // Only the compute units: nothing else of the base configuration is carried over.
  MLModelConfiguration configuration;
  configuration.computeUnits = *units;
  logger.info(name + "=" + upper + " \u2192 MLComputeUnits." + std::to_string(static_cast<int>(*units)));
  return configuration;
}

MLModelConfiguration StreamingNemotronMultilingualAsrManager::configurationFor(Role role) const {
  const auto base = mlConfiguration();
  const auto variable = table::bundle(role).computeUnitVariable;
  return variable ? computeUnitOverride(std::string(*variable), base, logger_) : base;
}

std::shared_ptr<MLModel> StreamingNemotronMultilingualAsrManager::loadIfPresent(const fs::path& folder,
                                                                                Role role) const {
  const auto name = table::bundle(role).name;
  if (!files::exists(folder / compiledName(name)) && !files::exists(folder / packageName(name))) return nullptr;
  const fs::path bundle = locateModelBundle(folder, compiledName(name), packageName(name));
  return runtime_.loadModel(bundle, configurationFor(role));
}

std::optional<platform::MLPredictionOptions> StreamingNemotronMultilingualAsrManager::makePredictionOptions(
    const std::shared_ptr<MLModel>& model) {
  if (!model) return std::nullopt;
  platform::MLPredictionOptions options;
  for (const auto& [name, output] : model->modelDescription().outputDescriptionsByName) {
    if (isLoopback(name) || output.type != platform::MLFeatureType::multiArray || !output.multiArrayConstraint) {
      continue;
    }
    const auto& constraint = *output.multiArrayConstraint;
    if (std::any_of(constraint.shape.begin(), constraint.shape.end(), [](std::int64_t size) { return size < 1; })) {
      continue;  // flexible: the prediction allocates it
    }
    try {
      options.outputBackings.emplace(name, MLMultiArray::make(constraint.shape, constraint.dataType));
    } catch (...) {
      // Left without a backing: the prediction allocates it.
    }
  }
  if (options.outputBackings.empty()) return std::nullopt;
  return options;
}

// --- Loading ---

void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& folder) {
  logger_.info("Loading Nemotron multilingual CoreML models from " + folder.string() + "...");
  {
    std::lock_guard guard(lock_);
    modelDirectory_ = folder;
  }
  releaseOptionalModels();

  const fs::path metadata = folder / table::names::metadata;
  if (!files::exists(metadata)) throw errors::metadataNotFound(metadata);
  // Checked before any value is stored or sizes anything.
  const auto config = NemotronMultilingualStreamingConfig::fromMetadata(metadata);
  {
    std::lock_guard guard(lock_);
    config_ = config;
    state_.lastToken = static_cast<std::int32_t>(config.blankIdx);
    currentPromptId_ = static_cast<std::int32_t>(config.defaultPromptId);
  }
  logger_.info("Loaded multilingual config: " + std::to_string(config.chunkMs) + "ms chunks, vocab=" +
               std::to_string(config.vocabSize) + ", " + std::to_string(config.numPrompts) +
               " prompts, default=" + std::to_string(config.defaultPromptId));

  auto melExtractor = NemotronMelExtractor::standard(config.melFeatures);
  auto prefetchMelExtractor = NemotronMelExtractor::standard(config.melFeatures);
  {
    std::lock_guard guard(lock_);
    melExtractor_ = std::move(melExtractor);
    prefetchMelExtractor_ = std::move(prefetchMelExtractor);
  }

  const auto encoderName = table::bundle(Role::encoder).name;
  const fs::path encoderBundle = locateModelBundle(folder, compiledName(encoderName), packageName(encoderName));
  auto encoder = runtime_.loadModel(encoderBundle, configurationFor(Role::encoder));
  requireFittingFrames(*encoder, config.encoderDim);
  {
    std::lock_guard guard(lock_);
    models_.model(Role::encoder) = encoder;
  }
  if (!encoder->modelDescription().stateDescriptionsByName.empty()) {
    auto encoderState = encoder->makeState();
    {
      std::lock_guard guard(lock_);
      state_.encoderState = std::move(encoderState);
    }
    logger_.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");
  }

  const auto store = [this](Role role, std::shared_ptr<MLModel> model) {
    std::lock_guard guard(lock_);
    models_.model(role) = std::move(model);
    return models_.model(role) != nullptr;
  };
  store(Role::decoder, loadIfPresent(folder, Role::decoder));
  store(Role::joint, loadIfPresent(folder, Role::joint));
  // At most one fused decoder-joint: B2, else B3, else B1.
  if (store(Role::decoderJointArgmax, loadIfPresent(folder, Role::decoderJointArgmax))) {
    logger_.info("Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path");
  } else if (store(Role::decoderJointNoEncProj, loadIfPresent(folder, Role::decoderJointNoEncProj))) {
    logger_.info("Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path");
  } else if (store(Role::decoderJoint, loadIfPresent(folder, Role::decoderJoint))) {
    logger_.info("Loaded decoder_joint \u2014 using merged inner-loop path");
  }
  if (store(Role::jointNoEncProjBatched, loadIfPresent(folder, Role::jointNoEncProjBatched))) {
    logger_.info("Loaded joint_noencproj_batched \u2014 smart speculative-blank path available");
  }
  readSpeculativeWindow();
  reportSpeculativeDecoding();

  auto tokenizer =
      std::make_shared<const NemotronMultilingualTokenizer>(folder / table::names::tokenizer, config.langTagTokenIds);
  {
    std::lock_guard guard(lock_);
    tokenizer_ = std::move(tokenizer);
  }
  rebuildVocabularyBias();
  resetStates();

  // After the bias, so that a decoder it fetched gets options too.
  const auto loaded = models();
  std::array<std::optional<platform::MLPredictionOptions>, 7> options;
  for (const auto role : allNemotronMultilingualModelRoles) {
    options[static_cast<std::size_t>(role)] = makePredictionOptions(loaded.model(role));
  }
  {
    std::lock_guard guard(lock_);
    predictionOptions_ = std::move(options);
  }
  makeStepBuffers();
  warmupModels();
  logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config.chunkMs) + "ms chunks).");
}

void StreamingNemotronMultilingualAsrManager::releaseOptionalModels() {
  std::lock_guard guard(lock_);
  for (const auto role : allNemotronMultilingualModelRoles) {
    if (role != Role::encoder) models_.model(role).reset();
  }
  predictionOptions_ = {};
  jointNoEncProjBatchedK_ = table::defaultSpeculativeWindow;
}

void StreamingNemotronMultilingualAsrManager::readSpeculativeWindow() {
  std::int64_t window = 0;
  {
    std::lock_guard guard(lock_);
    const auto& batched = models_.model(Role::jointNoEncProjBatched);
    if (!batched) return;
    const auto& inputs = batched->modelDescription().inputDescriptionsByName;
    const auto found = inputs.find(table::encoderProj);
    if (found == inputs.end() || !found->second.multiArrayConstraint) return;
    const auto& shape = found->second.multiArrayConstraint->shape;
    if (shape.size() < 2 || shape[1] <= 0) return;
    window = shape[1];
    jointNoEncProjBatchedK_ = window;
  }
  logger_.info("Smart-spec K = " + std::to_string(window) + " (from joint_noencproj_batched encoder_proj input shape)");
}

void StreamingNemotronMultilingualAsrManager::reportSpeculativeDecoding() const {
  const auto value = platform::processVariable(table::smartSpeculativeVariable);
  bool batched = false;
  std::int64_t window = 0;
  {
    std::lock_guard guard(lock_);
    batched = models_.model(Role::jointNoEncProjBatched) != nullptr;
    window = jointNoEncProjBatchedK_;
  }
  if (NemotronMultilingualSwitches::smartSpeculativeDisabled(value)) {
    logger_.info(std::string("Smart-spec: explicitly disabled via ") + table::smartSpeculativeVariable + "=" + *value);
  } else if (!batched) {
    const std::string line = "Smart-spec: assets missing (" + packageName(table::bundle(Role::jointNoEncProjBatched).name) +
                             "); falling back to legacy inner loop";
    // Asked for but impossible: worth a warning.
    value ? logger_.warning(line) : logger_.info(line);
  } else {
    logger_.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(window) + ")");
  }
}

void StreamingNemotronMultilingualAsrManager::makeStepBuffers() {
  const auto config = this->config();
  const auto make = [](std::vector<std::int64_t> shape, MLMultiArrayDataType type) -> std::shared_ptr<MLMultiArray> {
    try {
      return MLMultiArray::make(std::move(shape), type);
    } catch (...) {
      return nullptr;
    }
  };
  auto encoderStep = make({1, config.encoderDim, 1}, MLMultiArrayDataType::float32);
  auto projectedStep = make({1, 1, table::projectionWidth}, MLMultiArrayDataType::float32);
  auto token = make({1, 1}, MLMultiArrayDataType::int32);
  auto tokenLength = make({1}, MLMultiArrayDataType::int32);
  if (tokenLength) tokenLength->setValue(0, 1);
  std::lock_guard guard(lock_);
  steps_.encoderStepBuf = std::move(encoderStep);
  steps_.encoderProjStepBuf = std::move(projectedStep);
  if (token) steps_.tokenInputBuf = std::move(token);
  if (tokenLength) steps_.tokenLenBuf = std::move(tokenLength);
}

// --- What loading holds ---

NemotronMultilingualModels StreamingNemotronMultilingualAsrManager::models() const {
  std::lock_guard guard(lock_);
  return models_;
}

std::optional<platform::MLPredictionOptions> StreamingNemotronMultilingualAsrManager::predictionOptions(Role role) const {
  std::lock_guard guard(lock_);
  return predictionOptions_[static_cast<std::size_t>(role)];
}

std::int64_t StreamingNemotronMultilingualAsrManager::jointNoEncProjBatchedK() const {
  std::lock_guard guard(lock_);
  return jointNoEncProjBatchedK_;
}

std::shared_ptr<const NemotronMultilingualTokenizer> StreamingNemotronMultilingualAsrManager::tokenizer() const {
  std::lock_guard guard(lock_);
  return tokenizer_;
}

std::optional<NemotronMelExtractor> StreamingNemotronMultilingualAsrManager::melExtractor() const {
  std::lock_guard guard(lock_);
  return melExtractor_;
}

std::optional<NemotronMelExtractor> StreamingNemotronMultilingualAsrManager::prefetchMelExtractor() const {
  std::lock_guard guard(lock_);
  return prefetchMelExtractor_;
}

StreamingNemotronMultilingualAsrManager::StreamState StreamingNemotronMultilingualAsrManager::streamState() const {
  std::lock_guard guard(lock_);
  return state_;
}

StreamingNemotronMultilingualAsrManager::StepBuffers StreamingNemotronMultilingualAsrManager::stepBuffers() const {
  std::lock_guard guard(lock_);
  return steps_;
}

}  // namespace quenvox
