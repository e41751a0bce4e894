/*
 * Loads one variant's encoder once and each synthesizer frame bucket on first demand, caching them
 * behind one mutex. loadIfNeeded() must run first: it records the folder that synthesizer() loads
 * buckets from and stores the model that encoder() returns. unload() drops the models but keeps
 * the recorded folder.
 */
#include "Quenvox/TTS/Merriton/Assets/MerritonModelStore.hpp"

#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Shared/SystemInfoReporter.hpp"
#include "Quenvox/TTS/Merriton/Assets/MerritonResourceDownloader.hpp"
#include "Quenvox/TTS/Merriton/Assets/MerritonVariant.hpp"
#include "Quenvox/TTS/Merriton/MerritonError.hpp"

namespace quenvox {

namespace fs = std::filesystem;

MerritonModelStore::MerritonModelStore(MerritonVariant variant, std::optional<fs::path> directory,
                                       platform::MLComputeUnits computeUnits)
    : logger_("MerritonModelStore"), variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

MerritonModelStore::Model MerritonModelStore::loadModel(const fs::path& repoDir, const std::string& fileName) const {
  const fs::path path = repoDir / fileName;
  // A missing file is reported as modelFileNotFound before any load is tried. Any exception from
  // the load itself becomes corruptedModel, naming the file.
  if (!fs::exists(path)) throw MerritonError::modelFileNotFound(fileName);
  platform::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits_;
  try {
    return platform::MLModel::load(path, configuration);
  } catch (const std::exception& error) {
    throw MerritonError::corruptedModel(fileName, error.what());
  }
}

void MerritonModelStore::loadIfNeeded() {
  {
    std::lock_guard guard(lock_);
    if (encoderModel_) return;
  }
  const fs::path folder = MerritonResourceDownloader::ensureModels(variant_, directory_);
  {
    std::lock_guard guard(lock_);
    repoDirectory_ = folder;
  }
  SystemInfoReporter::shared().logIfNeeded(logger_);
  Model encoder = loadModel(folder, std::string(ModelNames::Merriton::encoderFile));
  {
    std::lock_guard guard(lock_);
    encoderModel_ = std::move(encoder);
  }
  logger_.info("Merriton " + std::string(rawValue(variant_)) + " encoder loaded from " + folder.string());
}

MerritonModelStore::Model MerritonModelStore::encoder() const {
  std::lock_guard guard(lock_);
  if (!encoderModel_) throw MerritonError::notInitialized();
  return encoderModel_;
}

std::pair<MerritonModelStore::Model, int> MerritonModelStore::synthesizer(std::int64_t frames) {
  int bucket = 0;
  // Picks the first listed size at or above frames. When frames exceeds every size, bucket stays 0
  // and the overflow is thrown before the lock is taken.
  for (const int size : MerritonConstants::frameBuckets) {
    if (size >= frames) {
      bucket = size;
      break;
    }
  }
  if (bucket == 0) throw MerritonError::durationOverflow(frames, MerritonConstants::maxFrames);
  // The lock is held through the load, so each bucket is loaded once and concurrent callers for it
  // wait and then reuse it.
  std::lock_guard guard(lock_);
  if (const auto found = bucketModels_.find(bucket); found != bucketModels_.end()) return {found->second, bucket};
  if (!repoDirectory_) throw MerritonError::notInitialized();
  Model model = loadModel(*repoDirectory_, ModelNames::Merriton::synthesizerFile(bucket));
  bucketModels_[bucket] = model;
  logger_.info("Merriton " + std::string(rawValue(variant_)) + " synthesizer bucket f" + std::to_string(bucket) + " loaded");
  return {model, bucket};
}

// The folder path is kept. Because the encoder is now empty, the next loadIfNeeded() checks the
// files and loads the encoder again.
void MerritonModelStore::unload() {
  std::lock_guard guard(lock_);
  encoderModel_.reset();
  bucketModels_.clear();
}

}  // namespace quenvox
