/*
 * Streams audio through an end-of-utterance transducer. Appended audio waits in the inbox until
 * runWindowLoop drains it into audioBuffer_ and feeds full windows, advancing by the hop, to
 * decodeWindow. decodeWindow computes log-mel features, runs the streaming encoder with the
 * carried caches and greedily decodes a fixed number of frames, and the tokens, their times and
 * their raw pieces accumulate. confirmEndOfUtterance then applies the debounce. Operations that
 * touch models, caches and buffers enter gate_, while the state the getters read sits under lock_.
 * Callbacks are called only after lock_ is released, and models must be loaded first or
 * decodeWindow throws notInitialized.
 */
#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Platform/Files/AtomicFile.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingEouTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox {

namespace fs = std::filesystem;
namespace table = StreamingEouTable;
using platform::MLDictionaryFeatureProvider;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// Copies a fixed-size table shape into the vector form createInitialCaches takes.
std::vector<std::int64_t> shapeOf(std::span<const std::int64_t> dims) { return {dims.begin(), dims.end()}; }

}  // namespace

StreamingEouAsrManager::StreamingEouAsrManager(StreamingEouConfig config, platform::Environment environment)
    : chunkSize_(config.chunkSize),
      debugFeatures_(config.debugFeatures),
      environment_(std::move(environment)),
      melProcessor_(table::melConfiguration),
      configuration_(config.configuration),
      eouDebounceMs_(config.eouDebounceMs) {
  logger_.info("Initialized with chunk size: " + std::to_string(durationMs(chunkSize_)) +
               "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

std::string StreamingEouAsrManager::displayName() const {
  return "Parakeet EOU 120M (" + std::to_string(durationMs(chunkSize_)) + "ms)";
}

bool StreamingEouAsrManager::eouDetected() const {
  // Locked because confirmEndOfUtterance sets eouDetected_ on the decoding thread while callers
  // may poll it here.
  std::lock_guard guard(lock_);
  return eouDetected_;
}

std::int64_t StreamingEouAsrManager::eouDebounceMs() const {
  std::lock_guard guard(lock_);
  return eouDebounceMs_;
}

void StreamingEouAsrManager::setEouDebounceMs(std::int64_t milliseconds) {
  std::lock_guard guard(lock_);
  // confirmEndOfUtterance reads this under the same lock at every window, so a new value also
  // applies to an end of utterance already pending since eouFirstDetectedAt_.
  eouDebounceMs_ = milliseconds;
}

platform::MLModelConfiguration StreamingEouAsrManager::configuration() const {
  std::lock_guard guard(lock_);
  return configuration_;
}

// --- Models ---

fs::path StreamingEouAsrManager::defaultBaseFolder() {
  return MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming";
}

fs::path StreamingEouAsrManager::modelDirectory(const fs::path& base, StreamingChunkSize size) {
  return base / std::string(folderName(repo(size)));
}

// The pre-cache is zeros of [1, 128, preCacheSize(chunkSize_)], which depends on the chunk size,
// while the other three caches use the table's fixed shapes; any allocation error propagates to
// the caller.
StreamingEouAsrManager::EncoderCaches StreamingEouAsrManager::zeroCaches() const {
  EncoderCaches caches;
  caches.preCache = EncoderCacheManager::createZeroArray({1, table::melBands, preCacheSize(chunkSize_)},
                                                         MLMultiArrayDataType::float32);
  auto initial = EncoderCacheManager::createInitialCaches({shapeOf(table::channelCacheShape),
                                                           shapeOf(table::timeCacheShape),
                                                           shapeOf(table::cacheLengthShape)});
  caches.channel = std::move(initial.channel);
  caches.time = std::move(initial.time);
  caches.length = std::move(initial.len);
  return caches;
}

// Every step that can throw (bundle and vocabulary load, decoder construction, zero caches) runs
// before any member is assigned. Pending audio in the inbox and the buffer is dropped so that
// decoding restarts from zero caches.
void StreamingEouAsrManager::loadFolder(const fs::path& directory) {
  auto models = std::make_shared<const StreamingEouModels>(
      StreamingEouModels::load(directory, configuration(), logger_, environment_));
  RnntDecoder decoder(models->decoder, models->joint, models->fusedDecoderJoint);
  EncoderCaches caches = zeroCaches();
  // Everything is in hand: install it as a whole, so a failed load never mixes two exports.
  models_ = models;
  rnntDecoder_.emplace(std::move(decoder));
  caches_ = std::move(caches);
  audioBuffer_.clear();
  inbox_.clear();
  {
    std::lock_guard guard(lock_);
    // The tokenizer alone is published under lock_ because the transcript getters read it from
    // other threads.
    tokenizer_ = models->tokenizer;
  }
  logger_.info("Models loaded successfully.");
}

void StreamingEouAsrManager::loadModelsFrom(const fs::path& directory, const platform::CancellationToken& cancellation) {
  // The gate is held for the whole load, so no window decodes while the models are swapped.
  const auto pass = gate_.enter(cancellation);
  loadFolder(directory);
}

void StreamingEouAsrManager::loadModels(const std::optional<fs::path>& directory,
                                        const std::optional<platform::MLModelConfiguration>& configuration,
                                        const DownloadProgressHandler& progressHandler,
                                        const platform::CancellationToken& cancellation) {
  const auto pass = gate_.enter(cancellation);
  // The configuration is stored before the hub runs, so loadFolder's call to configuration() loads
  // the bundles with the new one.
  if (configuration) {
    std::lock_guard guard(lock_);
    configuration_ = *configuration;
  }
  const fs::path base = directory.value_or(defaultBaseFolder());
  const fs::path folder = modelDirectory(base, chunkSize_);
  // The hub fetches missing files into base and then runs loadFolder on the size's folder. The
  // lambda captures folder by reference, which holds only because the hub calls it before this
  // function returns.
  ModelHub::loadWithRecoveryVoid(repo(chunkSize_), base, ModelNames::ParakeetEOU::requiredModels(), std::nullopt,
                                 DownloadConfig{1800, 1048576, 120, 4}, progressHandler,
                                 [&] { loadFolder(folder); }, cancellation);
}

void StreamingEouAsrManager::loadModels(const platform::CancellationToken& cancellation) {
  loadModels(std::nullopt, std::nullopt, nullptr, cancellation);
}

// --- Audio ---

void StreamingEouAsrManager::appendAudio(const platform::AudioPCMBuffer& buffer) {
  // Does not enter the gate; the inbox converts the buffer with audioConverter_ and keeps the
  // samples until the next drain.
  inbox_.append(buffer, audioConverter_);
}

std::string StreamingEouAsrManager::process(const platform::AudioPCMBuffer& audioBuffer,
                                            const platform::CancellationToken& cancellation) {
  appendAudio(audioBuffer);
  processBufferedAudio(cancellation);
  return "";
}

void StreamingEouAsrManager::processBufferedAudio(const platform::CancellationToken& cancellation) {
  const auto pass = gate_.enter(cancellation);
  runWindowLoop(cancellation);
}

void StreamingEouAsrManager::injectSilence(double seconds) {
  // The negated isfinite check also rejects NaN, which would pass both comparisons.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 3600) {
    throw std::invalid_argument("injectSilence needs a duration from 0 to 3600 seconds, got " + std::to_string(seconds));
  }
  // The cast truncates: 0.5 s gives 8000 zero samples, and 0.00001 s gives none.
  inbox_.append(std::vector<float>(static_cast<std::size_t>(seconds * table::sampleRate), 0.0f));
}

void StreamingEouAsrManager::runWindowLoop(const platform::CancellationToken& cancellation) {
  // Pending samples move into audioBuffer_ only here, under the gate held by the caller.
  inbox_.drainInto(audioBuffer_);
  const auto window = static_cast<std::size_t>(chunkSamples(chunkSize_));
  const auto hop = static_cast<std::size_t>(shiftSamples(chunkSize_));
  // With hop smaller than the window, the samples after the hop are decoded again as the start of
  // the next window. With window equal to hop, 2.5 windows of audio give two decodes and leave
  // half a window buffered.
  while (audioBuffer_.size() >= window) {
    cancellation.throwIfCancelled();
    decodeWindow(std::span<const float>(audioBuffer_).first(window));
    // Samples are erased only after decodeWindow returns, so a window that throws (or a
    // cancellation) leaves it at the front to be retried.
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(std::min(hop, audioBuffer_.size())));
  }
}

void StreamingEouAsrManager::decodeWindow(std::span<const float> window) {
  if (!models_ || !rnntDecoder_ || !caches_) throw ASRError::notInitialized();

  // Each window's features from its own samples alone (pre-emphasis starts from 0), written
  // straight into the encoder's input, which is reused from window to window.
  const auto counts = melProcessor_.flatFrameCounts(static_cast<std::int64_t>(window.size()));
  // The frame count depends only on the window length, so windows of one size keep reusing one
  // array.
  if (!melInput_ || melInput_->shape()[2] != counts.numFrames) {
    melInput_ = MLMultiArray::make({1, table::melBands, counts.numFrames}, MLMultiArrayDataType::float32);
  }
  const std::span<float> features(static_cast<float*>(melInput_->dataPointer()),
                                  static_cast<std::size_t>(melInput_->count()));
  // Pre-emphasis starts from a previous sample of 0, so overlapping windows never share filter
  // state.
  melProcessor_.computeFlatInto(window, 0.0f, features);

  // The encoder sees the caches committed by the previous successful window; audio_length passes
  // the count of valid mel frames, not the array width.
  const auto output = models_->streamingEncoder->prediction(MLDictionaryFeatureProvider({
      {table::audioSignal, MLFeatureValue(melInput_)},
      {table::audioLength, MLFeatureValue(StreamingArrays::lengthArray(static_cast<std::int32_t>(counts.melLength)))},
      {table::preCache, MLFeatureValue(caches_->preCache)},
      {table::cacheLastChannel, MLFeatureValue(caches_->channel)},
      {table::cacheLastTime, MLFeatureValue(caches_->time)},
      {table::cacheLastChannelLen, MLFeatureValue(caches_->length)},
  }));
  // The caches after this window; they replace the engine's only once the window decoded.
  EncoderCaches next = *caches_;
  // An output the encoder does not produce leaves that cache as it was; next holds copies of the
  // shared pointers, so caches_ is untouched until the commit.
  const auto replace = [&](std::shared_ptr<MLMultiArray>& cache, const char* name) {
    if (auto array = StreamingArrays::outputArray(*output, name)) cache = std::move(array);
  };
  replace(next.preCache, table::newPreCache);
  replace(next.channel, table::newCacheLastChannel);
  replace(next.time, table::newCacheLastTime);
  replace(next.length, table::newCacheLastChannelLen);
  const auto encoded = StreamingArrays::outputArray(*output, table::encodedOutput);
  // Throwing here, before caches_ is replaced, keeps the window buffered and the caches unchanged.
  if (!encoded) throw ASRError::processingFailed("Missing encoder output");

  // The decoder restores its own state when it fails; nothing below fails.
  const RnntDecoder::DecodeResult result = rnntDecoder_->decodeWithEOU(*encoded, 0, 0, validOutputLen(chunkSize_));
  // Caches are committed only after the decoder succeeded, keeping encoder and decoder state in
  // step.
  caches_ = std::move(next);
  // Advances by the hop, not the window, so with overlapping windows each sample is counted once
  // in the millisecond times.
  totalSamplesProcessed_ += shiftSamples(chunkSize_);

  std::string partialText;
  Callback partial;
  {
    std::lock_guard guard(lock_);
    if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), features.begin(), features.end());
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), result.tokenIds.begin(), result.tokenIds.end());
    if (!result.tokenIds.empty()) {
      if (tokenizer_) {
        for (const auto id : result.tokenIds) {
          // An id without a vocabulary entry is recorded as "<id:N>". Without a tokenizer no
          // pieces are collected, so this list can be shorter than the id list.
          accumulatedRawTokenStrings_.push_back(tokenizer_->rawToken(id).value_or("<id:" + std::to_string(id) + ">"));
        }
      }
      const std::int64_t frameMs = frameDurationMs(chunkSize_);
      const std::int64_t baseFrame = processedChunks_ * validOutputLen(chunkSize_);
      // baseFrame counts the valid frames of every earlier window. For example, with 4 valid
      // frames per window and 40 ms frames, frame 2 of the fourth window (processedChunks_ = 3) is
      // (12 + 2) × 40 = 560 ms.
      for (const auto frame : result.tokenFrames) accumulatedTokenTimestampsMs_.push_back((baseFrame + frame) * frameMs);
      if (partialCallback_ && tokenizer_) {
        partial = partialCallback_;
        // The text is decoded under the lock, so it matches the id list exactly as it was after
        // this window.
        partialText = tokenizer_->decode(accumulatedTokenIds_);
      }
    }
  }
  std::string eouText;
  // Called after the block above releases lock_, because confirmEndOfUtterance locks it again and
  // std::mutex is not recursive.
  const Callback eou = confirmEndOfUtterance(result, eouText);
  // Incremented only after the timestamps and the confirmation log have used this window's
  // zero-based index.
  ++processedChunks_;
  // The window is fully accounted for before the callers' code runs. A window either emits
  // tokens (partial) or counts towards an end of utterance, never both.
  StreamingAsrUtils::deliver(partial, partialText, logger_);
  StreamingAsrUtils::deliver(eou, eouText, logger_);
}

StreamingEouAsrManager::Callback StreamingEouAsrManager::confirmEndOfUtterance(const RnntDecoder::DecodeResult& result,
                                                                             std::string& transcript) {
  // A window that emits tokens ends here, so it can never also confirm; this is why partial and
  // end-of-utterance callbacks are exclusive.
  if (!result.tokenIds.empty()) {
    eouFirstDetectedAt_.reset();  // speech cancels a pending end of utterance
    return nullptr;
  }
  // After the first report, later windows only need to stay token-free; they need not report the
  // end-of-utterance token again.
  if (!result.eouDetected && !eouFirstDetectedAt_) return nullptr;
  // The start is the sample count after the reporting window, so that window counts as 0 ms of
  // silence, and a debounce of 0 confirms at once.
  if (!eouFirstDetectedAt_) eouFirstDetectedAt_ = totalSamplesProcessed_;

  std::lock_guard guard(lock_);
  // eouDetected_ is cleared only by reset, so at most one end of utterance is confirmed between
  // resets.
  if (eouDetected_) return nullptr;
  // For example, with a 160 ms hop and a 1280 ms debounce, the ninth silent window gives 8 × 160 =
  // 1280 and confirms.
  const std::int64_t elapsed = (totalSamplesProcessed_ - *eouFirstDetectedAt_) * 1000 / table::sampleRate;
  if (elapsed < eouDebounceMs_) return nullptr;
  eouDetected_ = true;
  // The end of the processed audio, not the moment of first detection.
  const std::int64_t time = totalSamplesProcessed_ * 1000 / table::sampleRate;
  logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" + std::to_string(time) + "ms)");
  accumulatedEouTimestampsMs_.push_back(time);
  // The time is recorded even when no callback or vocabulary is set.
  if (!eouCallback_ || !tokenizer_) return nullptr;
  transcript = tokenizer_->decode(accumulatedTokenIds_);
  return eouCallback_;
}

std::string StreamingEouAsrManager::finish(const platform::CancellationToken& cancellation) {
  const auto pass = gate_.enter(cancellation);
  // Every complete window first, so nothing appended without processing is lost, then the
  // rest zero-padded to one window.
  runWindowLoop(cancellation);
  // processRemainingAudio passes the leftover samples to decodeWindow zero-padded to one full
  // window.
  StreamingAsrUtils::processRemainingAudio(audioBuffer_, chunkSamples(chunkSize_),
                                           [this](std::span<const float> window) { decodeWindow(window); });
  std::lock_guard guard(lock_);
  // Returns before clearing, so without a vocabulary the lists are kept.
  if (!tokenizer_) return "";
  std::string transcript = tokenizer_->decode(accumulatedTokenIds_);
  accumulatedTokenIds_.clear();
  accumulatedTokenTimestampsMs_.clear();
  accumulatedRawTokenStrings_.clear();
  accumulatedEouTimestampsMs_.clear();
  return transcript;
}

void StreamingEouAsrManager::reset() {
  const auto pass = gate_.enter();
  inbox_.clear();
  audioBuffer_.clear();
  processedChunks_ = 0;
  totalSamplesProcessed_ = 0;
  eouFirstDetectedAt_.reset();
  {
    std::lock_guard guard(lock_);
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    debugFeatureBuffer_.clear();
    eouDetected_ = false;
  }
  // Only a loaded engine gets fresh caches; before any load caches_ stays empty.
  if (caches_) {
    try {
      caches_ = zeroCaches();
    } catch (const std::exception&) {
      // The old caches stay; the next window decodes with them.
    }
  }
  // The decoder goes back to its start state, matching the zero caches.
  if (rnntDecoder_) rnntDecoder_->resetState();
}

void StreamingEouAsrManager::cleanup() {
  // reset takes and releases the gate itself; the gate is then entered again to drop the models.
  reset();
  const auto pass = gate_.enter();
  models_.reset();
  rnntDecoder_.reset();
  caches_.reset();
  {
    std::lock_guard guard(lock_);
    tokenizer_.reset();
  }
  logger_.info("StreamingEouAsrManager resources cleaned up");
}

// --- Callbacks and results ---

void StreamingEouAsrManager::setEouCallback(Callback callback) {
  std::lock_guard guard(lock_);
  // decodeWindow copies the callback under this lock and calls the copy, so replacing it never
  // races a call already in progress.
  eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(Callback callback) {
  std::lock_guard guard(lock_);
  partialCallback_ = std::move(callback);
}

std::string StreamingEouAsrManager::getPartialTranscript() const {
  std::lock_guard guard(lock_);
  return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : "";
}

std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
  std::lock_guard guard(lock_);
  return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
  std::lock_guard guard(lock_);
  return accumulatedRawTokenStrings_;
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
  std::lock_guard guard(lock_);
  return accumulatedEouTimestampsMs_;
}

void StreamingEouAsrManager::saveDebugFeatures(const fs::path& url) const {
  std::string text;
  std::size_t count = 0;
  {
    std::lock_guard guard(lock_);
    count = debugFeatureBuffer_.size();
    // Serialised under the lock, so the count and the array match; the file is written after the
    // lock is released, so decoding is not held up by I/O. With debugFeatures off, the array is
    // empty and the count is 0.
    text = nlohmann::ordered_json{{"mel_features", debugFeatureBuffer_}, {"count", count}}.dump(2);
  }
  platform::AtomicFile::write(url, text);
  logger_.info("Dumped " + std::to_string(count) + " features to " + url.string());
}

}  // namespace quenvox
