/*
 * Builds the diarizer's pair of segmentation and embedding models and records how long that took.
 * The models come either through a hub loader that fetches and loads both by file name or from two
 * local model paths. Both routes fall back to defaultConfiguration when no configuration is given,
 * and the elapsed seconds go into the DiarizerModels they return.
 */
#include "Quenvox/Diarizer/Core/DiarizerModels.hpp"

#include <chrono>

#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/DiarizerError.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"

namespace quenvox {

namespace {

const AppLogger& diarizerModelsLogger() {
  // A function-local static, created on first use and shared by every later call.
  static const AppLogger logger("DiarizerModels");
  return logger;
}

double diarizerModelsSecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

const std::set<std::string>& DiarizerModels::requiredModelNames() {
  return ModelNames::Diarizer::requiredModels();
}

std::filesystem::path DiarizerModels::defaultModelsDirectory() {
  return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer);
}

platform::MLModelConfiguration DiarizerModels::defaultConfiguration(const platform::Environment& environment) {
  platform::MLModelConfiguration configuration;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  configuration.computeUnits =
      environment("CI") ? platform::MLComputeUnits::cpuAndNeuralEngine : platform::MLComputeUnits::all;
  return configuration;
}

DiarizerModels DiarizerModels::download(const std::optional<std::filesystem::path>& to,
                                        const std::optional<platform::MLModelConfiguration>& configuration,
                                        const DownloadProgressHandler& progressHandler,
                                        const platform::CancellationToken& token, const HubLoader& hubLoader) {
  diarizerModelsLogger().info("Checking for diarizer models...");
  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path folder = to.value_or(defaultModelsDirectory());
  // Only the compute units of the configuration reach the hub; its other settings are not used
  // here.
  const auto units = configuration.value_or(defaultConfiguration()).computeUnits;
  const std::string segmentationName(ModelNames::Diarizer::segmentationFile);
  const std::string embeddingName(ModelNames::Diarizer::embeddingFile);
  // The hub places the repository's own cache folder under the models root.
  const auto loaded = hubLoader(Repo::diarizer, {segmentationName, embeddingName}, folder.parent_path(), units,
                                std::nullopt, DownloadConfig::defaultConfig, progressHandler, token);
  // Both files must come back under their exact names and be non-null; anything else becomes a
  // model download failure.
  const auto segmentation = loaded.find(segmentationName);
  const auto embedding = loaded.find(embeddingName);
  if (segmentation == loaded.end() || embedding == loaded.end() || !segmentation->second || !embedding->second) {
    throw DiarizerError::modelDownloadFailed();
  }
  // The recorded duration runs from before the hub call, so it includes any download as well as
  // the loading.
  return DiarizerModels(segmentation->second, embedding->second, diarizerModelsSecondsSince(start));
}

DiarizerModels DiarizerModels::load(const std::filesystem::path& localSegmentationModel,
                                    const std::filesystem::path& localEmbeddingModel,
                                    const std::optional<platform::MLModelConfiguration>& configuration) {
  diarizerModelsLogger().info("Loading predownloaded models");
  // The configuration is resolved before the clock starts, and both models are loaded with that
  // same configuration.
  const auto resolved = configuration.value_or(defaultConfiguration());
  const auto start = std::chrono::steady_clock::now();
  auto segmentation = platform::MLModel::load(localSegmentationModel, resolved);
  auto embedding = platform::MLModel::load(localEmbeddingModel, resolved);
  return DiarizerModels(std::move(segmentation), std::move(embedding), diarizerModelsSecondsSince(start));
}

}  // namespace quenvox
