/*
 * Drives the Nemotron recogniser's lifecycle. Loading installs the models, the mel extractor, a
 * fresh stream state and the vocabulary together, but only after an encoder probe. process,
 * processBufferedAudio and finish move converted audio from the inbox into audioBuffer_ and cut it
 * into chunkSamples()-long pieces for processChunk. reset clears the stream, and cleanup also
 * releases the models. Each of these operations holds a pass from gate_, which covers loaded_,
 * state_ and the buffers; lock_ covers only what the getters also read.
 */
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/Shared/MLMultiArrayExtensions.hpp"

namespace quenvox {

namespace fs = std::filesystem;
namespace table = NemotronStreamingTable;
namespace names = ModelNames::NemotronStreaming;
using platform::MLDictionaryFeatureProvider;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// The message of the error thrown when the load-time encoder probe yields only zeros.
constexpr const char* probeFailure =
    "Nemotron int8 encoder returned all-zero output on a load-time probe \u2014 the ANE program did not "
    "instantiate (see CoreML ANEProgramProcessRequestDirect status=0x12). This is the iPadOS cold-start failure "
    "in issue #739; re-download or update the encoder model.";

}  // namespace

// No models are loaded here, so every model-dependent call throws notInitialized until a load
// succeeds.
StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<platform::MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(configuration.value_or(MLModelConfigurationUtils::defaultConfiguration(
          platform::MLComputeUnits::cpuAndNeuralEngine))) {}

std::string StreamingNemotronAsrManager::displayName() const {
  // Before any load this reads the default geometry, so the name says 2240ms.
  return "Nemotron 0.6B (" + std::to_string(config().chunkMs) + "ms)";
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
  // Copied out under lock_, because loadFolder replaces config_ while getters on other threads may
  // read it.
  std::lock_guard guard(lock_);
  return config_;
}

platform::MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
  std::lock_guard guard(lock_);
  return mlConfiguration_;
}

void StreamingNemotronAsrManager::setMlConfiguration(platform::MLModelConfiguration configuration) {
  std::lock_guard guard(lock_);
  mlConfiguration_ = configuration;
}

// --- Models ---

void StreamingNemotronAsrManager::loadModels(const platform::CancellationToken& cancellation) {
  // Uses the default models directory and the current configuration, with no progress handler.
  loadModels(std::nullopt, std::nullopt, nullptr, cancellation);
}

void StreamingNemotronAsrManager::loadModels(const std::optional<fs::path>& directory,
                                             const std::optional<platform::MLModelConfiguration>& configuration,
                                             const DownloadProgressHandler& progressHandler,
                                             const platform::CancellationToken& cancellation) {
  // The pass is held until the load returns, so no chunk runs against a half-replaced export.
  const auto pass = gate_.enter(cancellation);
  if (configuration) setMlConfiguration(*configuration);
  // With no requested size the 2240 ms repository is used; ms560 or ms1120 select their own
  // repository and folder.
  const Repo repository = repo(requestedChunkSize_.value_or(NemotronChunkSize::ms2240));
  const fs::path root = directory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const fs::path folder = root / std::string(folderName(repository));
  const std::set<std::string> required{std::string(names::encoderInt8File), std::string(names::decoderFile),
                                       std::string(names::jointFile), std::string(names::tokenizer)};
  // The hub calls loadFolder inside its recovery, so a failing load can get one purge-and-download
  // attempt before the error reaches the caller.
  ModelHub::loadWithRecoveryVoid(repository, root, required, std::nullopt, DownloadConfig::defaultConfig,
                                 progressHandler, [&] { loadFolder(folder); }, cancellation);
}

void StreamingNemotronAsrManager::loadModelsFrom(const fs::path& directory,
                                                 const platform::CancellationToken& cancellation) {
  const auto pass = gate_.enter(cancellation);
  // No download and no recovery: a folder that fails to load simply throws.
  loadFolder(directory);
}

void StreamingNemotronAsrManager::loadFolder(const fs::path& directory) {
  logger_.info("Loading Nemotron CoreML models from " + directory.string() + "...");
  // Loaded into a local, so the running export keeps serving until every step below has succeeded.
  auto models = std::make_shared<const StreamingNemotronModels>(
      StreamingNemotronModels::load(directory, mlConfiguration(), logger_));
  auto extractor = NemotronMelExtractor::standard(models->config.melFeatures);
  // The probe gets its own fresh state built from the new export's geometry, not from the running
  // one.
  if (!encoderProducesNonZeroOutput(*models, freshState(models->config))) {
    throw ASRError::encoderInstantiationFailed(probeFailure);
  }
  // Everything is in hand: install the export as a whole, so two exports are never mixed.
  StreamState state = freshState(models->config);
  loaded_ = {models, std::move(extractor)};
  state_ = std::move(state);
  // The two reusable buffers may be sized for the previous export, so they are dropped and rebuilt
  // on demand.
  encoderInput_.reset();
  spareMelCache_.reset();
  {
    // config_ and tokenizer_ are also read by the getters, hence the lock; loaded_ and state_ need
    // only the gate.
    std::lock_guard guard(lock_);
    config_ = models->config;
    tokenizer_ = models->tokenizer;
  }
  logger_.info("Nemotron models loaded successfully (" + std::to_string(models->config.chunkMs) + "ms chunks).");
}

StreamingNemotronAsrManager::StreamState StreamingNemotronAsrManager::freshState(const NemotronStreamingConfig& config) {
  const auto caches = EncoderCacheManager::createInitialCaches({config.cacheChannelShape, config.cacheTimeShape, {1}});
  caches.len->setValue(0, 1);  // the cache length starts at 1, not 0
  const std::vector<std::int64_t> stateShape{config.decoderLayers, 1, config.decoderHidden};
  // The carried mel starts null, so the first chunk has no previous frames. Both LSTM states are
  // zero, and the previous token is the blank id (1024 by default).
  return {caches.channel,
          caches.time,
          caches.len,
          nullptr,
          EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32),
          EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32),
          static_cast<std::int32_t>(config.blankIdx)};
}

MLDictionaryFeatureProvider StreamingNemotronAsrManager::encoderInputs(const std::shared_ptr<MLMultiArray>& mel,
                                                                      const NemotronStreamingConfig& config,
                                                                      const StreamState& state) {
  // "mel_length" is the whole input, carried frames included, also on the first chunk.
  return MLDictionaryFeatureProvider({
      {table::mel, MLFeatureValue(mel)},
      {table::melLength, MLFeatureValue(StreamingArrays::lengthArray(static_cast<std::int32_t>(config.totalMelFrames)))},
      {table::cacheChannel, MLFeatureValue(state.cacheChannel)},
      {table::cacheTime, MLFeatureValue(state.cacheTime)},
      {table::cacheLen, MLFeatureValue(state.cacheLen)},
  });
}

bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput(const StreamingNemotronModels& models,
                                                               const StreamState& state) {
  const auto& config = models.config;
  // A full-size input for the new export, [1, melFeatures, totalMelFrames], for example [1, 128,
  // 233].
  auto mel = MLMultiArray::make({1, config.melFeatures, config.totalMelFrames}, MLMultiArrayDataType::float32);
  auto* ramp = static_cast<float*>(mel->dataPointer());
  // A repeating ramp rather than zeros: element i is (i mod 17) × 0.01 + 0.1. So i = 0 gives 0.1,
  // i = 16 gives 0.26, and i = 17 starts over at 0.1.
  for (std::int64_t i = 0; i < mel->count(); ++i) ramp[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
  const auto output = models.encoder->prediction(encoderInputs(mel, config, state));
  const auto encoded = StreamingArrays::outputArray(*output, table::encoded);
  // A missing output is reported as its own error, not as a failed probe.
  if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
  for (std::int64_t i = 0; i < encoded->count(); ++i) {
    // One non-zero element is enough to pass; only an all-zero output returns false.
    if (encoded->value(i) != 0) return true;
  }
  return false;
}

// --- Audio ---

void StreamingNemotronAsrManager::appendAudio(const platform::AudioPCMBuffer& buffer) {
  // No gate and no model check, so audio can be queued before any models are loaded.
  inbox_.append(buffer, audioConverter_);
}

void StreamingNemotronAsrManager::requireModels() const {
  const auto& models = loaded_.models;
  // The extractor and all three networks must be present. After cleanup empties loaded_, this
  // check fails.
  if (!loaded_.melExtractor || !models || !models->encoder || !models->decoder || !models->joint) {
    throw ASRError::notInitialized();
  }
}

std::string StreamingNemotronAsrManager::process(const platform::AudioPCMBuffer& audioBuffer,
                                                 const platform::CancellationToken& cancellation) {
  const auto pass = gate_.enter(cancellation);
  requireModels();
  // Checked before appending, so a call without models queues nothing.
  appendAudio(audioBuffer);
  runChunks(cancellation);
  return "";
}

void StreamingNemotronAsrManager::processBufferedAudio(const platform::CancellationToken& cancellation) {
  const auto pass = gate_.enter(cancellation);
  requireModels();
  runChunks(cancellation);
}

void StreamingNemotronAsrManager::runChunks(const platform::CancellationToken& cancellation) {
  // Moves the queued audio into the gated buffer before chunking.
  inbox_.drainInto(audioBuffer_);
  // For example, 224 frames × 160 = 35840 samples for the 2240 ms export.
  const auto chunk = static_cast<std::size_t>(loaded_.models->config.chunkSamples());
  while (audioBuffer_.size() >= chunk) {
    // Cancellation is checked only between chunks; whatever has not been processed stays buffered.
    cancellation.throwIfCancelled();
    processChunk(std::span<const float>(audioBuffer_).first(chunk));
    // Erased only after processChunk returns, so a chunk that throws stays at the front for a
    // retry. With 80000 samples and 35840-sample chunks, two chunks run and 8320 samples stay.
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
  }
}

std::string StreamingNemotronAsrManager::finish(const platform::CancellationToken& cancellation) {
  return finishWithTokenTimings(cancellation).first;
}

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronAsrManager::finishWithTokenTimings(
    const platform::CancellationToken& cancellation) {
  const auto pass = gate_.enter(cancellation);
  requireModels();
  // finish decodes text, so it needs the vocabulary in addition to the networks.
  if (!loaded_.models->tokenizer) throw ASRError::notInitialized();
  // Every complete chunk first, so nothing appended without processing is lost, then the rest
  // zero-padded to one chunk.
  runChunks(cancellation);
  // What remains below one chunk goes through the same processChunk as a final, padded chunk.
  StreamingAsrUtils::processRemainingAudio(audioBuffer_, loaded_.models->config.chunkSamples(),
                                           [this](std::span<const float> chunk) { processChunk(chunk); });
  // Tokens and timings are shared with the getters, so they are read and cleared under lock_.
  std::lock_guard guard(lock_);
  std::string transcript = tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : "";
  lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
  // Cleared explicitly because a moved-from vector is left in an unspecified state. The returned
  // timings are a copy of lastFinishTokenTimings_.
  accumulatedTokenTimings_.clear();
  accumulatedTokenIds_.clear();
  return {std::move(transcript), lastFinishTokenTimings_};
}

void StreamingNemotronAsrManager::reset() {
  const auto pass = gate_.enter();
  inbox_.clear();
  audioBuffer_.clear();
  // The counters restart, so token times count again from frame 0 of the next audio.
  processedChunks_ = 0;
  absoluteFrameBase_ = 0;
  {
    std::lock_guard guard(lock_);
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastFinishTokenTimings_.clear();
  }
  // Without models there is no geometry to build a state from, so state_ stays as it is.
  if (!loaded_.models) return;
  try {
    // Replaces the caches, carried mel and decoder state at once. If this fails, the old state
    // keeps serving and the error is only logged.
    state_ = freshState(loaded_.models->config);
  } catch (...) {
    logger_.error("Failed to reset states: " + describeError(std::current_exception()));
  }
}

void StreamingNemotronAsrManager::cleanup() {
  // reset takes and releases its own pass, so the second pass below begins only after reset
  // returns.
  reset();
  const auto pass = gate_.enter();
  // Drops the models and extractor, so requireModels fails until the next load; config_ and
  // mlConfiguration_ are kept.
  loaded_ = {};
  state_.reset();
  encoderInput_.reset();
  spareMelCache_.reset();
  {
    std::lock_guard guard(lock_);
    // With the vocabulary gone, getPartialTranscript returns an empty string.
    tokenizer_.reset();
  }
  logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

// --- Callbacks and results ---

void StreamingNemotronAsrManager::setPartialCallback(PartialTranscriptCallback callback) {
  std::lock_guard guard(lock_);
  partialCallback_ = std::move(callback);
}

std::string StreamingNemotronAsrManager::getPartialTranscript() const {
  std::lock_guard guard(lock_);
  // Decodes every token accumulated since the last finish or reset.
  return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : "";
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
  std::lock_guard guard(lock_);
  return accumulatedTokenTimings_;
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getLastFinishTokenTimings() const {
  std::lock_guard guard(lock_);
  return lastFinishTokenTimings_;
}

}  // namespace quenvox
