/*
 * Loads the Supertonic-3 model bundles and hands them out under one mutex. loadIfNeeded makes the
 * files present, records the repository folder, replaces the default config when tts.json decodes,
 * and loads the text encoder, duration predictor and vocoder. It also loads a single vector
 * estimator, except for the bucketed kind, whose estimators vectorEstimator() loads lazily and
 * caches by bucket size. Each accessor throws notInitialized while its slot is empty. unload()
 * empties every model slot but keeps repoDirectory_ and config_.
 */
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"

#include <chrono>
#include <fmt/format.h>

#include "Platform/Files/FileContents.hpp"
#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Error.hpp"

namespace quenvox {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
namespace names = ModelNames::Supertonic3;

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), veOption_(vectorEstimator) {}

// The cpuOnly setting overrides every kind. Otherwise the dynamic kind uses CPU and GPU, the
// bucketed kind uses CPU and Neural Engine, and fp16Dynamic follows the caller's units.
MLComputeUnits Supertonic3ModelStore::vectorEstimatorUnits() const {
  if (computeUnits_ == MLComputeUnits::cpuOnly) return MLComputeUnits::cpuOnly;
  switch (veOption_.kind()) {
    case Supertonic3VectorEstimator::Kind::dynamic: return MLComputeUnits::cpuAndGPU;
    case Supertonic3VectorEstimator::Kind::aneBucketed: return MLComputeUnits::cpuAndNeuralEngine;
    case Supertonic3VectorEstimator::Kind::fp16Dynamic: return computeUnits_;
  }
  return computeUnits_;
}

void Supertonic3ModelStore::loadIfNeeded() {
  {
    const std::lock_guard guard(lock_);
    // Readiness is judged by the text encoder slot only.
    if (textEncoderModel_) return;
  }
  // Downloads and loads run without the lock; a second caller meanwhile loads too, and the
  // models are equal.
  const auto folder = Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant());
  {
    const std::lock_guard guard(lock_);
    // The folder is recorded before any model loads, so repoDir() answers even if a later load
    // throws.
    repoDirectory_ = folder;
  }
  const auto configFile = folder / names::configFile;
  // A missing tts.json keeps the config silently. A file that fails to decode keeps it too, with a
  // warning.
  if (fs::exists(configFile)) {
    try {
      const auto decoded = Supertonic3Config::decode(
          platform::FileContents::readOrThrow(configFile, Supertonic3Config::maxFileBytes));
      // config_ is assigned only after a complete decode, so a failed decode leaves the previous
      // value untouched.
      const std::lock_guard guard(lock_);
      config_ = decoded;
    } catch (const Supertonic3Error& error) {
      // Supertonic3Error is caught first so that its own text from first() is logged. Any other
      // std::exception is logged through what().
      logger_.warning("Failed to decode tts.json (" + error.first() + "); using compile-time defaults");
    } catch (const std::exception& error) {
      logger_.warning(std::string("Failed to decode tts.json (") + error.what() + "); using compile-time defaults");
    }
  }
  logger_.info("Loading Supertonic-3 CoreML models from " + folder.string() + "\u2026");
  const auto started = std::chrono::steady_clock::now();
  platform::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits_;
  // Each model loads without the lock, which is taken only to fill its slot. A throw from a later
  // model leaves the earlier slots filled.
  const auto store = [&](std::shared_ptr<platform::MLModel>& slot, std::string_view file) {
    auto model = loadModel(folder, std::string(file), configuration);
    const std::lock_guard guard(lock_);
    slot = std::move(model);
  };
  store(textEncoderModel_, names::textEncoderFile);
  store(durationPredictorModel_, names::durationPredictorFile);
  store(vocoderModel_, names::vocoderFile);
  // The bucketed kind loads nothing here; vectorEstimator() loads its models per bucket.
  if (veOption_.kind() != Supertonic3VectorEstimator::Kind::aneBucketed) {
    platform::MLModelConfiguration veConfiguration;
    veConfiguration.computeUnits = vectorEstimatorUnits();
    const auto quantization = veOption_.quantization();
    // With a quantization the file name is built from it with no bucket. Without one, the plain
    // estimator file is used.
    const auto file = quantization ? names::vectorEstimatorFileFor(std::string(rawValue(*quantization)), std::nullopt)
                                   : std::string(names::vectorEstimatorFile);
    auto model = loadModel(folder, file, veConfiguration);
    const std::lock_guard guard(lock_);
    vectorEstimatorModel_ = std::move(model);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  logger_.info(fmt::format("Supertonic-3 models loaded in {:.2f}s", elapsed.count()));
}

std::shared_ptr<platform::MLModel> Supertonic3ModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                                                    const platform::MLModelConfiguration& configuration) const {
  const auto bundle = repoDir / fileName;
  // A missing bundle is reported before the runtime is asked to load it.
  if (!fs::exists(bundle)) throw Supertonic3Error::modelFileNotFound(fileName);
  std::shared_ptr<platform::MLModel> model;
  try {
    model = platform::MLModel::load(bundle, configuration);
  } catch (const std::exception& error) {
    // Any load failure becomes corruptedModel, which carries the file name and the runtime's
    // message.
    throw Supertonic3Error::corruptedModel(fileName, error.what());
  }
  logger_.info("Loaded " + fileName);
  return model;
}

namespace {
// Returns the pointer by value, so a caller keeps its model alive even if unload() clears the slot
// afterwards.
std::shared_ptr<platform::MLModel> loadedOrThrow(const std::shared_ptr<platform::MLModel>& model) {
  if (!model) throw Supertonic3Error::notInitialized();
  return model;
}
}  // namespace

std::shared_ptr<platform::MLModel> Supertonic3ModelStore::textEncoder() const {
  const std::lock_guard guard(lock_);
  return loadedOrThrow(textEncoderModel_);
}

std::shared_ptr<platform::MLModel> Supertonic3ModelStore::durationPredictor() const {
  const std::lock_guard guard(lock_);
  return loadedOrThrow(durationPredictorModel_);
}

std::shared_ptr<platform::MLModel> Supertonic3ModelStore::vocoder() const {
  const std::lock_guard guard(lock_);
  return loadedOrThrow(vocoderModel_);
}

Supertonic3ModelStore::VectorEstimatorChoice Supertonic3ModelStore::vectorEstimator(int latentLength) {
  if (veOption_.kind() != Supertonic3VectorEstimator::Kind::aneBucketed) {
    const std::lock_guard guard(lock_);
    // Flexible models take the latent as it is, so paddedLength equals latentLength.
    return {loadedOrThrow(vectorEstimatorModel_), latentLength};
  }
  const auto& buckets = names::aneBuckets;
  // Picks the first bucket in list order that is at least latentLength. With buckets 128, 256 and
  // 512, a latent of 200 pads to 256, a latent of 512 uses 512, and 513 throws below.
  const auto bucket = std::find_if(buckets.begin(), buckets.end(), [&](int b) { return b >= latentLength; });
  if (bucket == buckets.end()) {
    throw Supertonic3Error::inferenceFailed("vector_estimator", "latent length " + std::to_string(latentLength) +
                                                                    " exceeds largest ANE bucket " +
                                                                    std::to_string(buckets.back()) +
                                                                    "; use a dynamic VectorEstimator");
  }
  // Held across the load so that a bucket loads once even when two syntheses need it.
  const std::lock_guard guard(lock_);
  // A cached bucket is returned with no load.
  if (const auto found = bucketModels_.find(*bucket); found != bucketModels_.end()) return {found->second, *bucket};
  // repoDirectory_ is set only by loadIfNeeded, so a bucket cannot load before that has run.
  if (!repoDirectory_) throw Supertonic3Error::notInitialized();
  platform::MLModelConfiguration configuration;
  configuration.computeUnits = vectorEstimatorUnits();
  auto model = loadModel(*repoDirectory_, names::vectorEstimatorFileFor(std::string(rawValue(*veOption_.quantization())), *bucket),
                         configuration);
  // The bucket model stays cached until unload() clears the map.
  bucketModels_[*bucket] = model;
  return {model, *bucket};
}

fs::path Supertonic3ModelStore::repoDir() const {
  const std::lock_guard guard(lock_);
  if (!repoDirectory_) throw Supertonic3Error::notInitialized();
  return *repoDirectory_;
}

// Goes through repoDir(), so it throws notInitialized before loadIfNeeded has recorded the folder.
fs::path Supertonic3ModelStore::unicodeIndexerURL() const { return repoDir() / names::unicodeIndexerFile; }

Supertonic3Config Supertonic3ModelStore::config() const {
  const std::lock_guard guard(lock_);
  return config_;
}

void Supertonic3ModelStore::unload() {
  // Models that callers still hold stay alive through their own pointers. Only the store's
  // references are dropped.
  const std::lock_guard guard(lock_);
  textEncoderModel_.reset();
  durationPredictorModel_.reset();
  vectorEstimatorModel_.reset();
  bucketModels_.clear();
  vocoderModel_.reset();
}

}  // namespace quenvox
