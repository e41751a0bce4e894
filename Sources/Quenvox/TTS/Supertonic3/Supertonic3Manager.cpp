/*
 * Manages the Supertonic-3 pipeline's lifetime. initialize loads the model store and the character
 * table and publishes a synthesizer. synthesize splits text into pieces and joins their audio, and
 * cleanup withdraws both objects and unloads the store. The store and synthesizer pointers are the
 * only shared state and are read and replaced under lock_. synthesize copies both out and runs
 * without holding the lock.
 */
#include "Quenvox/TTS/Supertonic3/Supertonic3Manager.hpp"

#include <climits>
#include <cmath>

#include "Platform/Files/FileContents.hpp"
#include "Quenvox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "Quenvox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Error.hpp"

namespace quenvox {

Supertonic3Manager::Supertonic3Manager(std::optional<std::filesystem::path> directory,
                                       platform::MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator,
                                       Supertonic3LatentSampler::Rng noiseSource)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      vectorEstimatorOption_(vectorEstimator),
      noiseSource_(std::move(noiseSource)) {}

bool Supertonic3Manager::isAvailable() const {
  const std::lock_guard guard(lock_);
  return synthesizer_ != nullptr;
}

void Supertonic3Manager::initialize() {
  // Returns at once when a synthesizer is already published; all the loading below runs without
  // holding the lock.
  if (isAvailable()) return;
  auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
  store->loadIfNeeded();
  const auto indexerFile = store->unicodeIndexerURL();
  std::vector<std::int64_t> indexer;
  try {
    indexer = Supertonic3UnicodeProcessor::decodeIndexer(platform::FileContents::readOrThrow(
        indexerFile, Supertonic3UnicodeProcessor::maxIndexerFileBytes));
  } catch (const Supertonic3Error&) {
    throw;
  } catch (const std::exception& error) {
    throw Supertonic3Error::unicodeIndexerLoadFailed(error.what());
  }
  auto synthesizer =
      std::make_shared<const Supertonic3Synthesizer>(store, Supertonic3UnicodeProcessor(std::move(indexer)), noiseSource_);
  {
    // Store and synthesizer are published together, and only after every step above has succeeded,
    // so a throw leaves the manager uninitialised.
    const std::lock_guard guard(lock_);
    store_ = std::move(store);
    synthesizer_ = std::move(synthesizer);
  }
  logger_.info("Supertonic-3 ready (compute units: " + platform::name(computeUnits_) + ")");
}

Supertonic3Audio Supertonic3Manager::synthesize(const std::string& text, const std::string& language,
                                                const Supertonic3VoiceStyle& style, int totalSteps, float speed,
                                                float silenceDuration) {
  std::shared_ptr<const Supertonic3Synthesizer> synthesizer;
  std::shared_ptr<Supertonic3ModelStore> store;
  {
    const std::lock_guard guard(lock_);
    synthesizer = synthesizer_;
    store = store_;
  }
  if (!synthesizer) throw Supertonic3Error::notInitialized();
  // The limit depends only on isCJK, so a code outside both language lists still gets the Latin
  // limit here.
  const int maxLen = Supertonic3Constants::isCJK(language) ? Supertonic3Constants::maxChunkLengthCJK
                                                           : Supertonic3Constants::maxChunkLengthLatin;
  const auto chunks = Supertonic3TextChunker::chunk(text, maxLen);
  if (chunks.empty()) throw Supertonic3Error::emptyText();

  const float silenceSamples = silenceDuration * static_cast<float>(store->config().ae.sampleRate);
  // A NaN or infinite silence, or a sample count at or beyond INT32_MAX, fails before any model
  // runs.
  if (!std::isfinite(silenceDuration) || !std::isfinite(silenceSamples) || silenceSamples >= static_cast<float>(INT32_MAX)) {
    throw Supertonic3Error::inferenceFailed("synthesis", "silence of " + std::to_string(silenceDuration) +
                                                             " s is not a usable length");
  }
  // Example: 0.05 s at 44100 Hz gives 2205 zero samples; a negative silence is clamped to 0
  // samples.
  const auto silence = std::max<std::int64_t>(0, static_cast<std::int64_t>(silenceSamples));
  // A chunk whose normalised form would overflow one id row is split further, so nothing of
  // the text (closing tag included) is cut.
  std::vector<std::string> pieces;
  for (const auto& chunk : chunks) {
    for (auto& piece : Supertonic3TextChunker::splitToFit(chunk, language)) pieces.push_back(std::move(piece));
  }

  Supertonic3Audio result;
  // The first piece's audio becomes the result, and each later piece is preceded by the silence.
  // Example: three pieces give two gaps.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto audio = synthesizer->infer(pieces[i], language, style, totalSteps, speed);
    if (i == 0) {
      result = std::move(audio);
      continue;
    }
    result.samples.insert(result.samples.end(), static_cast<std::size_t>(silence), 0.0f);
    result.samples.insert(result.samples.end(), audio.samples.begin(), audio.samples.end());
    // The duration adds the piece's duration plus silenceDuration as given, not the clamped sample
    // count.
    result.duration += audio.duration + silenceDuration;
  }
  return result;
}

void Supertonic3Manager::cleanup() {
  std::shared_ptr<Supertonic3ModelStore> store;
  {
    const std::lock_guard guard(lock_);
    // The store is taken under the lock but unloaded after the lock is released. On a manager that
    // was never initialised, cleanup does nothing.
    store = std::move(store_);
    synthesizer_.reset();
  }
  if (store) store->unload();
}

std::unique_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                                          platform::MLComputeUnits computeUnits,
                                                                          Supertonic3VectorEstimator vectorEstimator) {
  // The manager uses the default noise source. If initialize throws, the error propagates and the
  // unique_ptr destroys the half-built manager.
  auto manager = std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
  manager->initialize();
  return manager;
}

}  // namespace quenvox
