/*
 * Keeps one shared model set plus, per audio source, one sliding-window stream and one streaming
 * engine, guarded by an operation gate and a mutex. Every operation that loads, creates or cleans
 * up holds a gate pass for its whole run, so two of them never interleave. The mutex guards only
 * the model set and the two maps, and it is released while models load or managers start. A stream
 * or engine is stored only after its loading (and starting) steps returned, so a throwing step
 * leaves the maps as they were.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"

#include <string>
#include <utility>

namespace quenvox {

namespace {

AsrModels downloadAndLoad(const platform::CancellationToken& cancellation) {
  // The token is checked only between download and load, so a cancel during the download discards
  // its result before the load starts.
  const auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
  cancellation.throwIfCancelled();
  return AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
}

}  // namespace

SlidingWindowAsrSession::SlidingWindowAsrSession(ModelLoader loader)
    : loader_(loader ? std::move(loader) : ModelLoader(downloadAndLoad)) {
  logger_.info("Created new SlidingWindowAsrSession");
}

void SlidingWindowAsrSession::loadModels(const platform::CancellationToken& cancellation) {
  // The pass is held until return; loadModelsLocked relies on the caller holding it, not on lock_.
  const auto pass = gate_.enter(cancellation);
  loadModelsLocked(cancellation);
}

void SlidingWindowAsrSession::loadModelsLocked(const platform::CancellationToken& cancellation) {
  {
    // The mutex is released before the loader runs, so getters and removals do not wait for a
    // download; the gate pass is what keeps a second load out.
    std::lock_guard guard(lock_);
    if (loadedModels_) {
      logger_.info("Models already loaded, skipping initialization");
      return;
    }
  }
  logger_.info("Loading ASR models for session...");
  cancellation.throwIfCancelled();
  // When the loader throws, nothing has been stored and loadedModels_ stays empty, so the next
  // call tries again.
  auto models = loader_(cancellation);
  {
    std::lock_guard guard(lock_);
    loadedModels_ = std::move(models);
  }
  logger_.info("ASR models loaded successfully");
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(
    AudioSource source, const SlidingWindowAsrConfig& config, const platform::CancellationToken& cancellation) {
  const auto pass = gate_.enter(cancellation);
  if (auto existing = getStream(source)) {
    logger_.warning("Stream already exists for source: " + std::string(name(source)) + ". Returning existing stream.");
    return existing;
  }
  loadModelsLocked(cancellation);
  std::optional<AsrModels> models;
  {
    std::lock_guard guard(lock_);
    // loadedModels_ is read under the mutex like every access to it; the local copy is what the
    // new manager receives.
    models = loadedModels_;
  }
  if (!models) throw SlidingWindowAsrError::modelsNotLoaded();

  logger_.info("Creating new stream for source: " + std::string(name(source)));
  auto manager = std::make_shared<SlidingWindowAsrManager>(config);
  manager->loadModels(std::move(*models));
  // The stream is stored only after loading and starting both returned; an exception from either
  // leaves streams_ without it.
  manager->startStreaming(source);
  std::lock_guard guard(lock_);
  streams_[source] = manager;
  return manager;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
  std::lock_guard guard(lock_);
  const auto found = streams_.find(source);
  // An unknown source gives a null pointer rather than an exception.
  return found == streams_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
  std::lock_guard guard(lock_);
  // Removing a source with no stream does nothing and logs nothing.
  if (streams_.erase(source) > 0) logger_.info("Removed stream for source: " + std::string(name(source)));
}

std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() const {
  std::lock_guard guard(lock_);
  // Returns a copy of the map, so callers can iterate it while streams are added or removed.
  return streams_;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(
    StreamingModelVariant variant, AudioSource source, const platform::CancellationToken& cancellation) {
  const auto pass = gate_.enter(cancellation);
  if (auto existing = getEngine(source)) {
    logger_.warning("Engine already exists for source: " + std::string(name(source)) + ". Returning existing engine.");
    return existing;
  }
  logger_.info("Creating " + std::string(displayName(variant)) + " engine for source: " + std::string(name(source)));
  std::shared_ptr<StreamingAsrManager> engine = createManager(variant);
  // The engine loads its own models; if this throws, the engine is never stored.
  engine->loadModels(cancellation);
  std::lock_guard guard(lock_);
  engines_[source] = engine;
  return engine;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
  std::lock_guard guard(lock_);
  const auto found = engines_.find(source);
  return found == engines_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
  std::lock_guard guard(lock_);
  if (engines_.erase(source) > 0) logger_.info("Removed engine for source: " + std::string(name(source)));
}

void SlidingWindowAsrSession::cleanup() {
  // No token here, so cleanup waits for its turn without being cancellable.
  const auto pass = gate_.enter();
  logger_.info("Cleaning up SlidingWindowAsrSession...");
  std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams;
  std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines;
  {
    std::lock_guard guard(lock_);
    // Both maps and the models are taken out under the mutex and emptied at once, so getters see
    // an empty session immediately while cancel and reset run below without the mutex.
    streams = std::exchange(streams_, {});
    engines = std::exchange(engines_, {});
    loadedModels_.reset();
  }
  for (const auto& [source, stream] : streams) {
    stream->cancel();
    logger_.info("Cancelled stream for source: " + std::string(name(source)));
  }
  for (const auto& [source, engine] : engines) {
    try {
      // Every engine is reset and logged even when an earlier reset threw.
      engine->reset();
    } catch (...) {
      // The engine is dropped anyway; a reset that failed changes nothing for the session.
    }
    logger_.info("Reset engine for source: " + std::string(name(source)));
  }
  logger_.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace quenvox
