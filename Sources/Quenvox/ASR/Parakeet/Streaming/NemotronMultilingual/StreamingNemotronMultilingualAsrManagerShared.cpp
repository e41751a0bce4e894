// One multilingual Nemotron model set for many streams: the preload that loads a folder once,
// and the adoption that gives a manager its own stream state over the shared models.

#include <algorithm>

#include "Platform/Files/FileSystem.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualErrors.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"

namespace quenvox {

namespace fs = std::filesystem;
namespace table = NemotronMultilingualTable;
namespace errors = NemotronMultilingualErrors;
namespace files = platform::FileSystem;
using platform::MLModel;
using platform::MLModelConfiguration;
using Role = NemotronMultilingualModelRole;

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::preloadShared(
    const fs::path& folder, const std::optional<MLModelConfiguration>& given, const Runtime& runtime) {
  const AppLogger logger("NemotronMultilingualStreaming");
  const auto configuration =
      given.value_or(MLModelConfigurationUtils::defaultConfiguration(platform::MLComputeUnits::cpuAndNeuralEngine));
  logger.info("Preloading shared Nemotron multilingual models from " + folder.string() + "...");

  const fs::path metadata = folder / table::names::metadata;
  if (!files::exists(metadata)) throw errors::sharedMetadataNotFound(metadata);
  // Checked before any value sizes anything.
  const auto config = NemotronMultilingualStreamingConfig::fromMetadata(metadata);
  logger.info("Loaded multilingual config: " + std::to_string(config.chunkMs) + "ms chunks, vocab=" +
              std::to_string(config.vocabSize) + ", " + std::to_string(config.numPrompts) + " prompts");

  // The compiled bundle of a role, else its package compiled for this preload alone: the
  // folder is never written, so a folder of packages compiles again at every preload.
  struct Loaded {
    std::shared_ptr<MLModel> model;
    bool compiledNow = false;
  };
  const auto load = [&](Role role, const MLModelConfiguration& with) -> Loaded {
    const auto name = table::bundle(role).name;
    if (const fs::path bundle = folder / table::compiledName(name); files::exists(bundle)) {
      return {loadLocated(runtime, {bundle}, role, with, config.encoderDim)};
    }
    const fs::path package = folder / table::packageName(name);
    if (!files::exists(package)) return {};
    const fs::path compiled = runtime.compileModel(package);
    return {loadLocated(runtime, {compiled, compiled != package}, role, with, config.encoderDim), true};
  };

  NemotronMultilingualModels models;
  models.model(Role::encoder) = load(Role::encoder, configuration).model;
  if (!models.model(Role::encoder)) {
    const auto name = table::bundle(Role::encoder).name;
    throw errors::sharedBundleNotFound(table::compiledName(name), table::packageName(name), folder);
  }
  const bool stateful = !models.model(Role::encoder)->modelDescription().stateDescriptionsByName.empty();
  if (stateful) logger.info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");

  const auto loadOptional = [&](Role role, const MLModelConfiguration& with) {
    auto loaded = load(role, with);
    if (!loaded.model) return false;
    const auto name = table::bundle(role).name;
    logger.info(loaded.compiledNow ? "Compiled + loaded shared " + table::packageName(name)
                                   : "Loaded shared " + table::compiledName(name));
    models.model(role) = std::move(loaded.model);
    return true;
  };
  loadOptional(Role::decoder, configuration);
  loadOptional(Role::joint, configuration);
  // At most one fused decoder-joint, the first the folder has.
  const bool fused =
      std::ranges::any_of(table::fusedDecoderJoints, [&](Role role) { return loadOptional(role, configuration); });
  // The one compute-unit variable a preload reads, read whether or not the folder has the model.
  const auto batchedConfiguration = computeUnitOverride(
      std::string(*table::bundle(Role::jointNoEncProjBatched).computeUnitVariable), configuration, logger);
  const bool batched = loadOptional(Role::jointNoEncProjBatched, batchedConfiguration);

  const bool decoder = models.model(Role::decoder) != nullptr;
  const bool joint = models.model(Role::joint) != nullptr;
  if (!fused && !(decoder && joint)) throw errors::noDecodePath(folder);
  // Speculative decoding drains its hits through the bare pair.
  if (batched && !(decoder && joint)) throw errors::speculativeWithoutBareModels();
  if (!batched && !decoder && !joint) {
    logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
  }

  auto tokenizer =
      std::make_shared<const NemotronMultilingualTokenizer>(folder / table::names::tokenizer, config.langTagTokenIds);
  logger.info("Shared models preload complete \u2014 ready for N consumers");
  return {std::move(models), stateful, config, std::move(tokenizer), configuration};
}

void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& shared) {
  releasePreviousExport();
  const auto& config = shared.config();
  auto melExtractor = NemotronMelExtractor::standard(config.melFeatures);
  auto prefetchMelExtractor = NemotronMelExtractor::standard(config.melFeatures);
  {
    std::lock_guard guard(lock_);
    // The models no longer come from a folder: none may be fetched from an earlier one.
    modelDirectory_.reset();
    mlConfiguration_ = shared.mlConfiguration();
    config_ = config;
    // Every value of a stored configuration fits 32 bits (checked when it was read).
    state_.lastToken = static_cast<std::int32_t>(config.blankIdx);
    currentPromptId_ = static_cast<std::int32_t>(config.defaultPromptId);
    melExtractor_ = std::move(melExtractor);
    prefetchMelExtractor_ = std::move(prefetchMelExtractor);
    models_ = shared.models();
    tokenizer_ = shared.tokenizer();
  }
  adoptSpeculativeWindow();
  // Terms set before the adoption bias the adopted models.
  rebuildVocabularyBias();
  // This manager's own caches, decoder state and, for a stateful encoder, model state.
  resetStates();
  makeAllPredictionOptions();
  makeStepBuffers();
  logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(config.chunkMs) +
               "ms chunks).");
}

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    std::string_view languageCode, std::int64_t chunkMs, const std::optional<fs::path>& baseFolder,
    const std::optional<MLModelConfiguration>& configuration, const DownloadProgressHandler& progressHandler) {
  return preloadShared(downloadVariant(languageCode, chunkMs, baseFolder, progressHandler), configuration);
}

}  // namespace quenvox
