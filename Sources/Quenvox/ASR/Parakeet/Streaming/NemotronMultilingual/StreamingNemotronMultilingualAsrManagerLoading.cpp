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
using table::compiledName;
using table::packageName;

namespace {

// Maps an already-uppercased name to compute units: CPU and CPU_ONLY mean the same thing, and any
// other unknown value gives nullopt.
std::optional<platform::MLComputeUnits> computeUnits(const std::string& value) {
  if (value == "CPU" || value == "CPU_ONLY") return platform::MLComputeUnits::cpuOnly;
  if (value == "CPU_AND_NE") return platform::MLComputeUnits::cpuAndNeuralEngine;
  if (value == "CPU_AND_GPU") return platform::MLComputeUnits::cpuAndGPU;
  if (value == "ALL") return platform::MLComputeUnits::all;
  return std::nullopt;
}

// The step buffers are filled frame by frame from the encoder's outputs and fed to the step
// models as they are: a model that declares other widths is refused now rather than
// overrunning a buffer or failing every step later. A flexible (-1) width is checked frame by
// frame instead. The batched joint's window K sizes its window batch and outputs, so it is
// bounded too.
void requireFittingFeatures(const MLModel& model, Role role, std::int64_t encoderDim) {
  // Features that are absent, or that are not multi-arrays, are skipped; only declared shapes are
  // checked.
  const auto& description = model.modelDescription();
  const std::string bundle = model.bundlePath().filename().string();
  using Features = std::map<std::string, platform::MLFeatureDescription>;
  const auto declared = [](const Features& features, const char* name) -> const std::vector<std::int64_t>* {
    const auto found = features.find(name);
    if (found == features.end() || !found->second.multiArrayConstraint) return nullptr;
    return &found->second.multiArrayConstraint->shape;
  };
  // A [1, x, y] feature whose `dimension` must be `expected`.
  const auto check = [&](const Features& features, const char* name, std::size_t dimension, std::int64_t expected,
                         const char* buffer) {
    const auto* shape = declared(features, name);
    if (!shape) return;
    // Any rank other than 3 throws. For example, with encoderDim 512, an encoded output of [1,
    // 512, -1] or [1, -1, 10] passes, while [1, 256, 10] throws.
    if (shape->size() == 3 && ((*shape)[dimension] == -1 || (*shape)[dimension] == expected)) return;
    throw errors::widthMismatch(bundle, name, *shape, buffer, expected);
  };
  const char* encoderStep = "encoder step buffer (encoder_dim)";
  const char* projectedStep = "projected encoder step buffer";
  switch (role) {
    case Role::encoder:
      // The encoder's encoded output is checked on axis 1 and its projection on axis 2, matching
      // the step buffers shaped [1, encoderDim, 1] and [1, 1, projectionWidth].
      check(description.outputDescriptionsByName, table::encoded, 1, encoderDim, encoderStep);
      check(description.outputDescriptionsByName, table::encoderProj, 2, table::projectionWidth, projectedStep);
      return;
    case Role::joint:
    case Role::decoderJoint:
    case Role::decoderJointArgmax:
      check(description.inputDescriptionsByName, table::encoderStep, 1, encoderDim, encoderStep);
      return;
    case Role::decoderJointNoEncProj:
      check(description.inputDescriptionsByName, table::encoderProj, 2, table::projectionWidth, projectedStep);
      return;
    case Role::jointNoEncProjBatched: {
      // [1, K, 640]; a declaration without a positive K leaves the window as it was.
      const auto* shape = declared(description.inputDescriptionsByName, table::encoderProj);
      if (!shape) return;
      // A K above maxSpeculativeWindow throws, while -1 or 0 passes here and leaves the window to
      // declaredSpeculativeWindow. The row width is checked only when the shape has a third axis.
      if (shape->size() >= 2 && (*shape)[1] > table::maxSpeculativeWindow) {
        throw errors::windowTooLarge(bundle, table::encoderProj, *shape, table::maxSpeculativeWindow);
      }
      if (shape->size() >= 3 && (*shape)[2] != -1 && (*shape)[2] != table::projectionWidth) {
        throw errors::widthMismatch(bundle, table::encoderProj, *shape, "speculative window row",
                                    table::projectionWidth);
      }
      return;
    }
    // The bare decoder has no encoder input, so nothing is checked for it.
    case Role::decoder:
      return;
  }
}

// Tells whether an output name is listed among the loopback outputs, which never receive
// preallocated backings.
bool isLoopback(const std::string& name) {
  return std::find(table::loopbackOutputNames.begin(), table::loopbackOutputNames.end(), name) !=
         table::loopbackOutputNames.end();
}

}  // namespace

// --- Bundles and compute units ---

StreamingNemotronMultilingualAsrManager::LocatedBundle StreamingNemotronMultilingualAsrManager::locateModelBundle(
    const fs::path& folder, const std::string& compiled, const std::string& uncompiled) const {
  // The lookup order is the compiled bundle, then a package that must exist, then a compile cached
  // next to it, and only then a fresh compile.
  if (const fs::path bundle = folder / compiled; files::exists(bundle)) return {bundle};
  const fs::path package = folder / uncompiled;
  if (!files::exists(package)) throw errors::bundleNotFound(compiled, uncompiled, folder);
  // The cache name comes from the package stem, so a compile made once is found on later loads
  // without recompiling.
  const fs::path cache = folder / compiledName(package.stem().string());
  if (files::exists(cache)) return {cache};

  logger_.info("Compiling " + uncompiled + " to .mlmodelc (first run only)...");
  const fs::path temporary = runtime_.compileModel(package);
  try {
    // Another manager may have cached its own compile meanwhile: the newest one stays.
    platform::FileSystem::removeAll(cache);
    runtime_.moveItem(temporary, cache);
  } catch (...) {
    logger_.warning("Could not cache compiled model next to .mlpackage (" + describeError(std::current_exception()) +
                    "); using temp path.");
    // The uncached compile is marked temporary, unless it is the package itself, so that
    // loadLocated deletes it after loading.
    return {temporary, temporary != package};
  }
  std::error_code ignored;
  // Removing a non-empty folder fails, and that error is ignored, so the folder goes only when the
  // move left it empty.
  fs::remove(temporary.parent_path(), ignored);  // the compiler's folder, when it is now empty
  return {cache};
}

MLModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(const std::string& name,
                                                                                  const MLModelConfiguration& base,
                                                                                  const AppLogger& logger) {
  // Reads the process variable and uppercases it, so lowercase values such as cpu_and_gpu are
  // accepted; an unset or unknown value keeps the base configuration.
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
  // Roles without a variable of their own in the bundle table always use the base configuration.
  const auto variable = table::bundle(role).computeUnitVariable;
  return variable ? computeUnitOverride(std::string(*variable), base, logger_) : base;
}

std::shared_ptr<MLModel> StreamingNemotronMultilingualAsrManager::loadLocated(const Runtime& runtime,
                                                                              const LocatedBundle& bundle, Role role,
                                                                              const MLModelConfiguration& configuration,
                                                                              std::int64_t encoderDim) {
  // A bundle compiled for this load alone is read whole by it: removed either way, so that
  // a folder that keeps nothing does not leave a copy of the package behind on every load.
  const auto removeTemporary = [&bundle] {
    if (!bundle.temporary) return;
    std::error_code ignored;
    fs::remove_all(bundle.path, ignored);
    fs::remove(bundle.path.parent_path(), ignored);  // the compiler's folder, when it is now empty
  };
  std::shared_ptr<MLModel> model;
  try {
    // The temporary bundle is deleted on both the failing and the succeeding path. The feature
    // check runs after deletion, so a width mismatch throws with no temporary copy left behind.
    model = runtime.loadModel(bundle.path, configuration);
  } catch (...) {
    removeTemporary();
    throw;
  }
  removeTemporary();
  requireFittingFeatures(*model, role, encoderDim);
  return model;
}

std::shared_ptr<MLModel> StreamingNemotronMultilingualAsrManager::loadModel(const fs::path& folder, Role role) const {
  const auto name = table::bundle(role).name;
  // Throws bundleNotFound when the folder has neither the compiled bundle nor the package, so it
  // is used for required roles.
  return loadLocated(runtime_, locateModelBundle(folder, compiledName(name), packageName(name)), role,
                     configurationFor(role), config().encoderDim);
}

std::shared_ptr<MLModel> StreamingNemotronMultilingualAsrManager::loadIfPresent(const fs::path& folder,
                                                                                Role role) const {
  const auto name = table::bundle(role).name;
  // An optional role is skipped only when both forms are absent; once either form exists, any load
  // or width failure propagates.
  if (!files::exists(folder / compiledName(name)) && !files::exists(folder / packageName(name))) return nullptr;
  return loadModel(folder, role);
}

std::optional<platform::MLPredictionOptions> StreamingNemotronMultilingualAsrManager::makePredictionOptions(
    const std::shared_ptr<MLModel>& model) {
  if (!model) return std::nullopt;
  platform::MLPredictionOptions options;
  // Preallocates a backing only for fixed-shape multi-array outputs. For example, [1, 1, 640] gets
  // one, while [1, -1, 640] or a loopback name is left to the prediction.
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
  // When no output could get a backing, nullopt is returned, and the role's slot stays empty so
  // that steps use default options.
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
  // The old export is cleared before anything new is read, so a load that fails partway never
  // mixes old and new models.
  releasePreviousExport();

  const fs::path metadata = folder / table::names::metadata;
  // Without metadata, the load stops before the configuration is replaced.
  if (!files::exists(metadata)) throw errors::metadataNotFound(metadata);
  // Checked before any value is stored or sizes anything.
  const auto config = NemotronMultilingualStreamingConfig::fromMetadata(metadata);
  {
    std::lock_guard guard(lock_);
    config_ = config;
    // Decoding restarts from the blank token of the new vocabulary, and the prompt resets to its
    // default.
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

  // The encoder is required: loadModel throws if neither form is present, unlike the optional
  // roles below.
  auto encoder = loadModel(folder, Role::encoder);
  {
    std::lock_guard guard(lock_);
    models_.model(Role::encoder) = encoder;
  }
  // A stateful encoder gets its state made once here; an encoder without declared states leaves
  // encoderState empty.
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
    // Returns whether a model was actually stored, which drives the fused-model fallback chain
    // below.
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
  // The window is read only after the batched joint has been stored, because it comes from that
  // model's input shape.
  readSpeculativeWindow();
  reportSpeculativeDecoding();

  auto tokenizer =
      std::make_shared<const NemotronMultilingualTokenizer>(folder / table::names::tokenizer, config.langTagTokenIds);
  {
    std::lock_guard guard(lock_);
    tokenizer_ = std::move(tokenizer);
    ++vocabularyGeneration_;  // a bias built over the previous vocabulary is stale
  }
  // The bias is rebuilt against the new tokenizer only after the generation bump has marked any
  // old bias as stale.
  rebuildVocabularyBias();
  resetStates();

  // After the bias, so that a decoder it fetched gets options too.
  makeAllPredictionOptions();
  // The step buffers are sized from the new configuration's encoderDim and come before warmup,
  // which may use them.
  makeStepBuffers();
  warmupModels();
  logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config.chunkMs) + "ms chunks).");
}

void StreamingNemotronMultilingualAsrManager::releasePreviousExport() {
  std::lock_guard guard(lock_);
  // Models, options, tokenizer, bias, buffers and encoder state are all dropped under one lock, so
  // readers never see half of the old export.
  models_ = {};
  predictionOptions_ = {};
  // Resets the window to the default before any batched joint is loaded.
  jointNoEncProjBatchedK_ = table::defaultSpeculativeWindow;
  tokenizer_.reset();
  vocabularyBias_.reset();
  ++vocabularyGeneration_;
  ++generation_;  // a chunk decoding meanwhile keeps nothing of the old export
  steps_ = {};
  decoderStepBuf_.reset();
  encoderStateSpare_.reset();
  // The arrays go with the export they were shaped for; the last token stays with the
  // configuration until the new metadata replaces both.
  const auto lastToken = state_.lastToken;
  state_ = {};
  state_.lastToken = lastToken;
}

// K is axis 1 of the batched joint's encoder-projection input. For example, [1, 4, 640] gives 4,
// while a missing input, a rank below 2 or a non-positive K gives nullopt.
std::optional<std::int64_t> StreamingNemotronMultilingualAsrManager::declaredSpeculativeWindow(const MLModel* batched) {
  if (!batched) return std::nullopt;
  const auto& inputs = batched->modelDescription().inputDescriptionsByName;
  const auto found = inputs.find(table::encoderProj);
  if (found == inputs.end() || !found->second.multiArrayConstraint) return std::nullopt;
  const auto& shape = found->second.multiArrayConstraint->shape;
  if (shape.size() < 2 || shape[1] <= 0) return std::nullopt;
  return shape[1];
}

std::optional<std::int64_t> StreamingNemotronMultilingualAsrManager::adoptSpeculativeWindow() {
  std::lock_guard guard(lock_);
  const auto window = declaredSpeculativeWindow(models_.model(Role::jointNoEncProjBatched).get());
  // Without a declared window, the default set by releasePreviousExport stays in place.
  if (window) jointNoEncProjBatchedK_ = *window;
  return window;
}

void StreamingNemotronMultilingualAsrManager::readSpeculativeWindow() {
  if (const auto window = adoptSpeculativeWindow()) {
    logger_.info("Smart-spec K = " + std::to_string(*window) +
                 " (from joint_noencproj_batched encoder_proj input shape)");
  }
}

void StreamingNemotronMultilingualAsrManager::reportSpeculativeDecoding() const {
  // The variable is read once. Whether it is set at all decides, below, whether missing assets are
  // logged as a warning or as info.
  const auto value = platform::processVariable(table::smartSpeculativeVariable);
  bool batched = false;
  std::int64_t window = 0;
  {
    std::lock_guard guard(lock_);
    batched = models_.model(Role::jointNoEncProjBatched) != nullptr;
    window = jointNoEncProjBatchedK_;
  }
  // An explicit disable wins over the presence of assets; otherwise missing assets fall back to
  // the inner loop, and present assets enable it with the current K.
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

void StreamingNemotronMultilingualAsrManager::makeAllPredictionOptions() {
  // Options are built from a model snapshot outside the lock, then swapped in together; a role
  // with no model or no fixed-shape output keeps an empty slot.
  const auto loaded = models();
  // One slot per model role, indexed by the role's numeric value, as stepModels reads them.
  std::array<std::shared_ptr<const platform::MLPredictionOptions>, 7> options;
  for (const auto role : allNemotronMultilingualModelRoles) {
    if (auto made = makePredictionOptions(loaded.model(role))) {
      options[static_cast<std::size_t>(role)] = std::make_shared<const platform::MLPredictionOptions>(std::move(*made));
    }
  }
  std::lock_guard guard(lock_);
  predictionOptions_ = std::move(options);
}

void StreamingNemotronMultilingualAsrManager::makeStepBuffers() {
  const auto config = this->config();
  // A failed allocation gives nullptr rather than throwing; frameSteps and predictionNetworkInputs
  // then fall back to fresh arrays.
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
  // The length is always 1 and is written only here; predictionNetworkInputs reuses it unchanged.
  if (tokenLength) tokenLength->setValue(0, 1);
  std::lock_guard guard(lock_);
  steps_.encoderStepBuf = std::move(encoderStep);
  steps_.encoderProjStepBuf = std::move(projectedStep);
  // Token buffers are replaced only when they were made, while the encoder step buffers are stored
  // even when null.
  if (token) steps_.tokenInputBuf = std::move(token);
  if (tokenLength) steps_.tokenLenBuf = std::move(tokenLength);
}

// --- What loading holds ---

NemotronMultilingualModels StreamingNemotronMultilingualAsrManager::models() const {
  // Returns a copy of the model set, so the caller can use it after the lock is released even if a
  // reload follows.
  std::lock_guard guard(lock_);
  return models_;
}

std::optional<platform::MLPredictionOptions> StreamingNemotronMultilingualAsrManager::predictionOptions(Role role) const {
  std::lock_guard guard(lock_);
  // Returns a copy of the role's options, or nullopt when none were prepared for that role.
  const auto& options = predictionOptions_[static_cast<std::size_t>(role)];
  if (!options) return std::nullopt;
  return *options;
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

// A copy of the stream state, taken under the lock; changes to it do not reach the manager.
StreamingNemotronMultilingualAsrManager::StreamState StreamingNemotronMultilingualAsrManager::streamState() const {
  std::lock_guard guard(lock_);
  return state_;
}

StreamingNemotronMultilingualAsrManager::StepBuffers StreamingNemotronMultilingualAsrManager::stepBuffers() const {
  std::lock_guard guard(lock_);
  return steps_;
}

}  // namespace quenvox
