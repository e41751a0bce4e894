/*
 * Holds one variant's loaded models, vocabulary, voice packs and language front ends behind one
 * mutex. loadIfNeeded ensures the repository is on disk, then loads each stage bundle with its
 * stage's compute units, the vocab and the default voice pack. The model, vocabulary and voicePack
 * calls read that state afterwards. voicePack needs repoDirectory_, so it fails until loading has
 * published it. Downloads and model loads run with the lock released, and cleanup takes everything
 * out under the lock.
 */
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovModelStore.hpp"

#include <chrono>

#include <fmt/format.h>

#include "Platform/Files/FileSystem.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovResourceDownloader.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace quenvox {

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A stage that failed to load, with the runtime's error.
struct StageLoadFailure {
  // Thrown out of loadStages so the caller knows which bundle to delete and fetch again.
  ZoruviVovStage stage;
  std::exception_ptr error;
};

}  // namespace

// A null clock falls back to the shared system clock.
ZoruviVovModelStore::ZoruviVovModelStore(std::optional<std::filesystem::path> directory,
                                         ZoruviVovComputeUnits computeUnits, ZoruviVovVariant variant,
                                         std::shared_ptr<const platform::Clock> clock,
                                         std::shared_ptr<MultilingualG2PPhonemizer> multilingualModel)
    : logger_("ZoruviVovModelStore"),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      variant_(variant),
      clock_(clock ? std::move(clock) : platform::SystemClock::shared()),
      multilingualModel_(std::move(multilingualModel)) {}

ZoruviVovModelStore::~ZoruviVovModelStore() = default;

ZoruviVovModelStore::Models ZoruviVovModelStore::loadStages(const std::filesystem::path& repoDirectory,
                                                            bool cacheJudgedComplete) const {
  Models models;
  // Loads stages in allZoruviVovStages order; a missing bundle throws modelNotLoaded without
  // trying the runtime.
  for (const auto stage : allZoruviVovStages) {
    const auto bundle = repoDirectory / std::string(bundleName(stage));
    if (!platform::FileSystem::exists(bundle)) throw ZoruviVovError::modelNotLoaded(std::string(bundleName(stage)));
    // Each stage gets its own compute units from computeUnits_.
    const platform::MLModelConfiguration configuration{.computeUnits = computeUnits_[stage],
                                                       .allowLowPrecisionAccumulationOnGPU = true};
    const auto start = Clock::now();
    try {
      models[stage] = platform::MLModel::load(bundle, configuration);
    } catch (const platform::MLModelError&) {
      // When the cache was not judged complete, the runtime's error propagates unchanged and no
      // retry happens.
      if (!cacheJudgedComplete) throw;
      throw StageLoadFailure{stage, std::current_exception()};
    }
    logger_.info(fmt::format("  loaded {} in {:.0f} ms", bundleName(stage), millisecondsSince(start)));
  }
  return models;
}

// The lock is dropped during loading, so concurrent first calls can each load, and the later
// assignment of models_ replaces the earlier one.
void ZoruviVovModelStore::loadIfNeeded() {
  {
    std::lock_guard guard(lock_);
    if (!models_.empty()) return;
  }
  auto ensured = ZoruviVovResourceDownloader::ensureRepository(variant_, directory_, nullptr);
  logger_.info("Loading 7 ZoruviVov CoreML models from " + ensured.directory.string() + "...");
  const auto start = Clock::now();
  Models models;
  try {
    // The cache counts as complete only if nothing was downloaded now and offline mode is off. A
    // load failure then leads to one re-download, while a failure right after a download
    // propagates.
    models = loadStages(ensured.directory, !ensured.downloaded && !HFClient::offlineMode());
  } catch (const StageLoadFailure& failure) {
    // A bundle that was judged complete but does not load is damaged: fetch it once more.
    const auto bundle = ensured.directory / std::string(bundleName(failure.stage));
    logger_.warning("Cached " + std::string(bundleName(failure.stage)) +
                    " failed to load; deleting it and downloading it again");
    platform::FileSystem::removeAll(bundle);
    ensured = ZoruviVovResourceDownloader::ensureRepository(variant_, directory_, nullptr);
    // The retry passes false, so a second failure propagates instead of looping.
    models = loadStages(ensured.directory, false);
  }
  // The time includes any delete-and-retry.
  logger_.info(fmt::format("All 7 ZoruviVov models loaded in {:.2f}s", millisecondsSince(start) / 1000.0));
  auto vocabulary = std::make_shared<const ZoruviVovVocab>(ZoruviVovVocab::load(ensured.directory / "vocab.json"));
  logger_.info("Loaded vocab (" + std::to_string(vocabulary->count()) + " entries)");
  {
    std::lock_guard guard(lock_);
    models_ = std::move(models);
    vocab_ = std::move(vocabulary);
    repoDirectory_ = ensured.directory;
  }
  // Runs after publishing because voicePack reads repoDirectory_ under the lock; this preloads the
  // variant's default voice.
  voicePack(std::string(defaultVoice(variant_)));
}

// Throws until loadIfNeeded has published the models.
std::shared_ptr<platform::MLModel> ZoruviVovModelStore::model(ZoruviVovStage stage) const {
  std::lock_guard guard(lock_);
  const auto found = models_.find(stage);
  if (found == models_.end()) throw ZoruviVovError::modelNotLoaded(std::string(bundleName(stage)));
  return found->second;
}

std::shared_ptr<const ZoruviVovVocab> ZoruviVovModelStore::vocabulary() const {
  auto loaded = vocab();
  // Unlike vocab(), which returns null before loading, this throws.
  if (!loaded) throw ZoruviVovError::modelNotLoaded("vocab.json");
  return loaded;
}

std::shared_ptr<const ZoruviVovVocab> ZoruviVovModelStore::vocab() const {
  std::lock_guard guard(lock_);
  return vocab_;
}

std::shared_ptr<const ZoruviVovVoicePack> ZoruviVovModelStore::voicePack(const std::string& name) {
  std::filesystem::path repoDirectory;
  {
    std::lock_guard guard(lock_);
    // A cached pack is returned without touching disk. Two concurrent misses for one name both
    // load it, and the map keeps the last.
    if (const auto found = voicePacks_.find(name); found != voicePacks_.end()) return found->second;
    if (!repoDirectory_) throw ZoruviVovError::modelNotLoaded("voice pack (repo not initialized)");
    repoDirectory = *repoDirectory_;
  }
  const auto file = ZoruviVovResourceDownloader::ensureVoicePack(name, repoDirectory, variant_);
  auto pack = std::make_shared<const ZoruviVovVoicePack>(ZoruviVovVoicePack::load(file));
  {
    std::lock_guard guard(lock_);
    voicePacks_[name] = pack;
  }
  logger_.info("Loaded voice pack '" + name + "'");
  return pack;
}

bool ZoruviVovModelStore::isLoaded() const {
  std::lock_guard guard(lock_);
  // True only with every stage and the vocab present; voice packs are not required.
  return models_.size() == allZoruviVovStages.size() && vocab_ != nullptr;
}

void ZoruviVovModelStore::cleanup() {
  // What is dropped is released outside the lock.
  Models released;
  // These locals are declared before the guard, so they are destroyed after it unlocks and the
  // released objects are freed outside the lock.
  std::optional<MandarinG2P> mandarin;
  std::shared_ptr<const JapaneseG2P> japanese;
  std::shared_ptr<FrenchG2P> french;
  std::lock_guard guard(lock_);
  released.swap(models_);
  vocab_.reset();
  voicePacks_.clear();
  repoDirectory_.reset();
  mandarin.swap(mandarinG2P_);
  japanese.swap(japaneseG2P_);
  french.swap(frenchG2P_);
  // The Spanish lexicon cache and its retry time are also reset, so the next use starts over.
  spanishLexiconCache_.reset();
  spanishLexiconRetryAfter_.reset();
}

}  // namespace quenvox
