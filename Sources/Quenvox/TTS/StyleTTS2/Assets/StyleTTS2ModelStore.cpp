/*
 * Holds the StyleTTS2 models behind one mutex. loadIfNeeded fetches the defaults and loads the
 * eight stages into a fixed array, which the getters hand out as shared pointers. bertModel and
 * samplerModel load larger token buckets into per-kind maps on demand. The repository folder
 * recorded by loadIfNeeded is needed by bucket loads and repoDir, so it must run first. Disk and
 * model loading happen with the lock released.
 */
#include "Quenvox/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"

#include <chrono>
#include <cstdio>

#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Shared/SystemInfoReporter.hpp"
#include "Quenvox/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Error.hpp"

namespace quenvox {

namespace fs = std::filesystem;
using platform::MLComputeUnits;

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : logger_("StyleTTS2ModelStore"), directory_(std::move(directory)), computeUnits_(computeUnits) {}

// A CPU-only caller gets the CPU for every bundle. Otherwise the placement is fixed per file:
// refEncoderFile goes to CPU and GPU, decoderPreFile to CPU and Neural Engine, bert and sampler
// bundles and their buckets to all units, and the rest to the CPU. A cpuAndGPU caller therefore
// still loads bert with all units.
MLComputeUnits StyleTTS2ModelStore::placement(const std::string& fileName, MLComputeUnits callerUnits) {
  namespace N = ModelNames::StyleTTS2;
  if (callerUnits == MLComputeUnits::cpuOnly) return MLComputeUnits::cpuOnly;
  if (fileName == N::refEncoderFile) return MLComputeUnits::cpuAndGPU;
  if (fileName == N::decoderPreFile) return MLComputeUnits::cpuAndNeuralEngine;
  if (fileName == N::bertFile || fileName == N::fusedDiffusionSamplerFile || fileName.starts_with("bert_fp16_t") ||
      fileName.starts_with("fused_diffusion_sampler_fp16_t")) {
    return MLComputeUnits::all;
  }
  return MLComputeUnits::cpuOnly;
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::loadBundle(const fs::path& folder, const std::string& fileName) const {
  const fs::path path = folder / fileName;
  // A missing bundle is reported by name before any load. A load exception becomes corruptedModel,
  // carrying its message.
  if (!fs::exists(path)) throw StyleTTS2Error::modelFileNotFound(fileName);
  platform::MLModelConfiguration configuration;
  configuration.computeUnits = placement(fileName, computeUnits_);
  Model model;
  try {
    model = platform::MLModel::load(path, configuration);
  } catch (const std::exception& error) {
    throw StyleTTS2Error::corruptedModel(fileName, error.what());
  }
  logger_.info("Loaded " + fileName);
  return model;
}

void StyleTTS2ModelStore::loadIfNeeded() {
  {
    std::lock_guard guard(lock_);
    // A loaded text encoder (stage 0) stands for the whole set. After a failure partway through,
    // stage 0 stays set, so later calls return here and the stages that did not load report
    // notInitialized.
    if (stages_[0]) return;
  }
  const fs::path folder = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_);
  {
    std::lock_guard guard(lock_);
    repoDirectory_ = folder;
  }
  SystemInfoReporter::shared().logIfNeeded(logger_);
  logger_.info("Loading StyleTTS2 CoreML models from " + folder.string() + "…");
  const auto start = std::chrono::steady_clock::now();
  const auto& names = ModelNames::StyleTTS2::requiredModels();  // in stage order
  // Each stage is published under the lock as soon as it loads. The names list must follow the
  // Stage order.
  for (int i = 0; i < stageCount; ++i) {
    Model model = loadBundle(folder, names[static_cast<std::size_t>(i)]);
    std::lock_guard guard(lock_);
    stages_[i] = std::move(model);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  logger_.info(std::string("StyleTTS2 default models loaded in ") + text + "s");
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::stage(Stage which) const {
  std::lock_guard guard(lock_);
  // Copies the shared pointer, so a caller keeps its model usable across a later unload.
  Model model = stages_[static_cast<int>(which)];
  if (!model) throw StyleTTS2Error::notInitialized();
  return model;
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::textEncoder() const { return stage(Stage::textEncoder); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::bert() const { return stage(Stage::bert); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::refEncoder() const { return stage(Stage::refEncoder); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::fusedDiffusionSampler() const { return stage(Stage::sampler); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::durationPredictor() const { return stage(Stage::durationPredictor); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::fusedF0nHarSource() const { return stage(Stage::f0nHarSource); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::decoderPre() const { return stage(Stage::decoderPre); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::decoderUpsample() const { return stage(Stage::decoderUpsample); }

int StyleTTS2ModelStore::resolveBucket(std::int64_t tokenCount) {
  for (const int size : StyleTTS2Constants::bucketTokenSizes) {
    if (size >= tokenCount) return size;
  }
  throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::bertModel(std::int64_t tokenCount) { return bucketModel(tokenCount, false); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::samplerModel(std::int64_t tokenCount) { return bucketModel(tokenCount, true); }

StyleTTS2ModelStore::Model StyleTTS2ModelStore::bucketModel(std::int64_t tokenCount, bool sampler) {
  // Up to defaultBertTokens the default stage serves. Above that, a bucket is resolved: with
  // buckets of 64, 128 and 256, a count of 100 uses 128.
  if (tokenCount <= StyleTTS2Constants::defaultBertTokens) return stage(sampler ? Stage::sampler : Stage::bert);
  const int T = resolveBucket(tokenCount);
  fs::path folder;
  {
    std::lock_guard guard(lock_);
    auto& models = sampler ? bucketSamplerModels_ : bucketBertModels_;
    if (const auto found = models.find(T); found != models.end()) return found->second;
    // Buckets live beside the default models, so loadIfNeeded must already have recorded the
    // folder.
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    folder = *repoDirectory_;
  }
  StyleTTS2ResourceDownloader::ensureBucket(T, folder);
  const std::string suffix = "_t" + std::to_string(T) + ".mlmodelc";
  Model model = loadBundle(folder, (sampler ? "fused_diffusion_sampler_fp16" : "bert_fp16") + suffix);
  // A concurrent first request may have stored this bucket meanwhile; this assignment replaces it.
  std::lock_guard guard(lock_);
  (sampler ? bucketSamplerModels_ : bucketBertModels_)[T] = model;
  return model;
}

fs::path StyleTTS2ModelStore::repoDir() const {
  std::lock_guard guard(lock_);
  if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
  return *repoDirectory_;
}

void StyleTTS2ModelStore::unload() {
  std::lock_guard guard(lock_);
  // Drops only the store's references. The repository folder stays recorded, and the next
  // loadIfNeeded reloads every stage.
  for (auto& model : stages_) model.reset();
  bucketBertModels_.clear();
  bucketSamplerModels_.clear();
}

}  // namespace quenvox
