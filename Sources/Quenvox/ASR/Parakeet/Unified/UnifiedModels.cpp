/*
 * Loads the unified engine's encoder, prediction network, joint, vocabulary, greedy decoder and
 * mel front end from one folder, fetches missing files through the model hub, and runs the encoder
 * over one window. load fills a local UnifiedModels and hands it back only after every step has
 * succeeded, so a caller that assigns the result keeps its old models when any step throws.
 * loadWithRecovery names the four required files and calls the caller's load callback with the
 * model folder. encode turns one window's mel features into encoder frames and a valid count
 * clamped to what the output holds.
 */
#include "Quenvox/ASR/Parakeet/Unified/UnifiedModels.hpp"

#include <cmath>
#include <set>

#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedConstants.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ModelNamesRecognition.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox {

namespace fs = std::filesystem;
namespace constants = UnifiedConstants;
namespace names = ModelNames::ParakeetUnified;
using platform::MLComputeUnits;
using platform::MLModelConfiguration;

UnifiedModels UnifiedModels::load(const fs::path& folder, const std::string& encoderFile,
                                  UnifiedEncoderPrecision precision, const MLModelConfiguration& configuration,
                                  const UnifiedConfig& config, std::int64_t melWindowSamples, const AppLogger& logger) {
  // The prediction network and the joint run on the CPU alone, whatever configuration the caller
  // passed.
  const MLModelConfiguration cpuOnly{.computeUnits = MLComputeUnits::cpuOnly};
  // Only an int8 encoder asked to use all compute units is moved to CPU and Neural Engine; every
  // other request, fp16 included, keeps the caller's configuration unchanged.
  const MLModelConfiguration encoderConfiguration =
      precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == MLComputeUnits::all
          ? MLModelConfiguration{.computeUnits = MLComputeUnits::cpuAndNeuralEngine}
          : configuration;

  UnifiedModels models;
  try {
    models.encoder = platform::MLModel::load(folder / encoderFile, encoderConfiguration);
  } catch (const std::exception& error) {
    if (precision == UnifiedEncoderPrecision::int8) {
      // The runtime's own error type carries a localised description; any other exception falls
      // back to what().
      const auto* described = dynamic_cast<const platform::Error*>(&error);
      logger.error(
          "int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot build an execution "
          "plan on any compute unit even from an intact download \u2014 retry with encoderPrecision: .fp16 (issue "
          "#828). Underlying error: " +
          (described ? described->localizedDescription() : std::string(error.what())));
    }
    // The log is written only for int8, but the exception is rethrown in every case, so the
    // decoder, joint and vocabulary are never loaded after an encoder failure.
    throw;
  }
  models.decoder = platform::MLModel::load(folder / std::string(names::decoderFile), cpuOnly);
  models.jointDecision = platform::MLModel::load(folder / std::string(names::jointDecisionFile), cpuOnly);
  models.tokenizer = std::make_shared<const Tokenizer>(folder / std::string(names::vocab));
  // The RNNT decoder shares the two models loaded just above, so it must be built after them.
  models.rnntDecoder = std::make_unique<UnifiedRnntDecoder>(models.decoder, models.jointDecision, config);
  models.melExtractor = std::make_unique<UnifiedMelExtractor>(config.melFeatures, melWindowSamples);
  return models;
}

MLModelConfiguration UnifiedModels::defaultConfiguration() {
  return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

fs::path UnifiedModels::modelsRoot(const std::optional<fs::path>& baseFolder) {
  return baseFolder ? *baseFolder : MLModelConfigurationUtils::defaultModelsDirectory();
}

fs::path UnifiedModels::modelFolder(const std::optional<fs::path>& baseFolder) {
  return modelsRoot(baseFolder) / std::string(folderName(Repo::parakeetUnified));
}

void UnifiedModels::loadWithRecovery(const std::optional<fs::path>& baseFolder, const std::string& encoderFile,
                                     const std::optional<std::string>& variant,
                                     const DownloadProgressHandler& progressHandler,
                                     const std::function<void(const fs::path& folder)>& load,
                                     const platform::CancellationToken& cancellation) {
  // The caller's encoder bundle joins the three fixed file names; being a set, a duplicate name is
  // listed only once.
  const std::set<std::string> required{encoderFile, std::string(names::decoderFile),
                                       std::string(names::jointDecisionFile), std::string(names::vocab)};
  // The hub works on `<root>/<repository folder>`: it is given the root, not the model folder.
  const fs::path folder = modelFolder(baseFolder);
  // The wrapper lambda passes `folder`, not the root handed to the hub, so `load` always receives
  // `<root>/<repository folder>`.
  ModelHub::loadWithRecoveryVoid(Repo::parakeetUnified, modelsRoot(baseFolder), required, variant,
                                 DownloadConfig::defaultConfig, progressHandler, [&] { load(folder); }, cancellation);
}

UnifiedModels::Encoded UnifiedModels::encode(const UnifiedMelExtractor::Features& features) const {
  const UnifiedEncoderFeatureProvider input(features.mel, features.length);
  const auto output = encoder->prediction(input);
  const auto frames = StreamingArrays::outputArray(*output, std::string(constants::encoderOutput));
  const auto length = StreamingArrays::outputArray(*output, std::string(constants::encoderLengthOutput));
  // A missing frames or length output, or an empty length array, fails the window before any shape
  // is read.
  if (!frames || !length || length->count() < 1) {
    throw ASRError::processingFailed("Unified encoder failed to produce output");
  }
  if (frames->shape().size() != 3) throw ASRError::processingFailed("Unified encoder output is not [1, D, T]");
  const double reported = length->value(0);
  const std::int64_t available = frames->shape()[2];
  // Never more than the output holds; a length that is no count means nothing valid.
  const std::int64_t valid = !std::isfinite(reported) || reported < 0 ? 0
                             : reported < static_cast<double>(available) ? static_cast<std::int64_t>(reported)
                                                                         : available;
  // With T = 40 available frames: a reported length of 37.0 gives 37, 36.7 truncates to 36, 45 is
  // capped at 40, and NaN, infinity or -1 give 0.
  return {frames, valid};
}

}  // namespace quenvox
