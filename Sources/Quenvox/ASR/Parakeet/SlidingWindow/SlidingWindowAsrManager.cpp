/*
 * Runs live transcription on a background recogniser thread. Callers queue audio buffers into one
 * input stream. The thread converts each buffer and, holding `work_`, appends its samples and
 * decodes every window that has become complete. At the end of the input it flushes what is left.
 * `finish()` waits on `recognizerEnded_` until the thread clears `recognizerRunning_`, then
 * renders the result. Two mutexes split the state: `work_` guards the decoding state, and `lock_`
 * guards what the getters read. When both are needed, `work_` is taken first and `lock_` second.
 * Updates reach whichever receiver `updates_` currently holds.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include <fmt/format.h>

#include <exception>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {

namespace {

// Default window decoder: hands the window's fields to transcribeChunk in that method's argument
// order, and the decoder state is advanced in place.
AsrManager::WindowResult decodeWithRecognizer(AsrManager& recognizer, const SlidingWindowAsrManager::Window& window,
                                              TdtDecoderState& decoderState,
                                              const platform::CancellationToken& cancellation) {
  return recognizer.transcribeChunk(window.samples, decoderState, window.previousTokens, window.previousTokenTimestamps,
                                    window.globalFrameOffset, window.isLastChunk, window.language, cancellation);
}

}  // namespace

// Public constructor: creates a fresh input stream pair and delegates to the private constructor.
SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config,
                                                 std::shared_ptr<const platform::Clock> clock,
                                                 WindowDecoder windowDecoder)
    : SlidingWindowAsrManager(std::move(config), std::move(clock), std::move(windowDecoder), InputStream::make()) {}

// An empty windowDecoder falls back to decodeWithRecognizer, so windowDecoder_ is never empty.
SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config,
                                                 std::shared_ptr<const platform::Clock> clock,
                                                 WindowDecoder windowDecoder,
                                                 std::pair<InputStream, InputStream::Continuation> input)
    : config_(std::move(config)),
      clock_(std::move(clock)),
      windowDecoder_(windowDecoder ? std::move(windowDecoder) : WindowDecoder(decodeWithRecognizer)),
      // An invalid geometry is refused by startStreaming() before any window is cut.
      chunkSamples_(config_.chunkSamples()),
      leftSamples_(config_.leftContextSamples()),
      rightSamples_(config_.rightContextSamples()),
      inputSequence_(std::move(input.first)),
      inputBuilder_(std::move(input.second)) {
  logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + decimalText(config_.chunkSeconds) +
               "s left=" + decimalText(config_.leftContextSeconds) + "s right=" +
               decimalText(config_.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
  // stop() closes the input, so the thread's input.next() loop can end; joining first would wait
  // forever on an open input.
  stop();
  if (recognizerThread_.joinable()) recognizerThread_.join();
}

// --- Models ---

void SlidingWindowAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                          std::optional<VocabularyRescorer::Config> config) {
  // Counted before the vocabulary is moved into the session.
  const std::size_t terms = vocabulary.terms.size();
  // The session is built before any lock is taken, so a throwing constructor leaves
  // vocabularyBoosting_ unchanged.
  auto session = std::make_shared<const VocabularyBoostingSession>(std::move(vocabulary), std::move(ctcModels),
                                                                   std::move(config));
  {
    // Only lock_ is taken, so this does not wait for a window. boost() snapshots the session once
    // per window, and the swap reaches the next window.
    std::lock_guard guard(lock_);
    vocabularyBoosting_ = std::move(session);
  }
  // The logged flag is true above 10 terms: 11 terms logs true, 10 logs false.
  logger_.info(fmt::format("Vocabulary boosting configured with {} terms (isLargeVocab: {})", terms, terms > 10));
}

void SlidingWindowAsrManager::loadModels(const std::optional<std::filesystem::path>& directory,
                                         const DownloadProgressHandler& progressHandler) {
  logger_.info("Loading ASR models...");
  const auto folder = AsrModels::download(directory, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                          progressHandler);
  loadModels(AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, std::nullopt,
                             progressHandler));
}

void SlidingWindowAsrManager::loadModels(AsrModels models) {
  logger_.info("Loading SlidingWindowAsrManager with provided models");
  // The recogniser is built and loaded before work_ is taken, so a window being decoded is not
  // held up by loading. A failed load leaves the old recogniser in place.
  auto recognizer = std::make_shared<AsrManager>(config_.asrConfig(), std::nullopt, clock_);
  recognizer->loadModels(std::move(models));
  {
    std::lock_guard work(work_);
    // Swapped under work_, so a window never sees the recogniser change mid-decode.
    asrManager_ = std::move(recognizer);
  }
  logger_.info("SlidingWindowAsrManager loaded successfully");
}

// --- Streaming ---

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
  config_.validate();
  // Lock order is work_ then lock_, the same order processWindow uses when it takes lock_ while
  // holding work_. Reversing it here could deadlock.
  std::lock_guard work(work_);
  if (!asrManager_) throw ASRError::notInitialized();
  std::lock_guard guard(lock_);
  // recognizerRunning_ stays true until the previous thread's last step, so a second start while
  // it still reads the input is refused before anything changes.
  if (recognizerRunning_) throw SlidingWindowAsrError::streamAlreadyExists(source);
  // A fresh state that cannot be allocated ends the call with the allocator's error.
  auto state = freshDecoderState();
  logger_.info("Starting sliding-window ASR engine for source: " + std::string(name(source)) + "...");
  audioSource_ = source;
  // The earlier thread has already cleared its flag but may still be joinable. Assigning over a
  // joinable std::thread calls std::terminate.
  if (recognizerThread_.joinable()) recognizerThread_.join();  // ended already

  decoderState_ = std::move(state);
  accumulatedTokens_.clear();
  accumulatedTokenTimestamps_.clear();
  lastWindowRenderedLastWord_.reset();
  failedWindowCount_ = 0;
  lastWindowError_.reset();

  // Set under lock_ before the thread exists, so a finish() called right after this waits for the
  // new thread.
  recognizerRunning_ = true;
  // The thread gets a copy of the input stream handle and a cancellation token. Both are made once
  // per manager, so a restarted thread reads the same input.
  recognizerThread_ = std::thread([this, input = inputSequence_, cancellation = recognizerCancellation_.token()] {
    runRecognizer(input, cancellation);
  });
  logger_.info("Sliding-window ASR engine started successfully");
}

// Only queues the buffer. Conversion and decoding happen on the recogniser thread.
void SlidingWindowAsrManager::streamAudio(const platform::AudioPCMBuffer& buffer) { inputBuilder_.yield(buffer); }

SlidingWindowAsrManager::UpdateStream SlidingWindowAsrManager::transcriptionUpdates() {
  auto [stream, continuation] = UpdateStream::make();
  std::optional<UpdateStream::Continuation> replaced;
  {
    std::lock_guard guard(updates_->lock);
    // The new receiver becomes current under the channel lock. The old one is kept so it can be
    // finished outside the lock.
    replaced = std::exchange(updates_->current, continuation);
  }
  // Whichever stream is current when this one ends, only this one's receiver is forgotten.
  continuation.onTermination([channel = std::weak_ptr<UpdateChannel>(updates_), continuation] {
    const auto updates = channel.lock();
    if (!updates) return;
    std::lock_guard guard(updates->lock);
    if (updates->current == continuation) updates->current.reset();
  });
  // Its reader would otherwise wait for updates that never come.
  if (replaced) replaced->finish();
  return stream;
}

std::string SlidingWindowAsrManager::finish(const platform::CancellationToken& cancellation) {
  logger_.info("Finishing sliding-window ASR...");
  // Closing the input lets the recogniser's loop end and run flushRemaining before it clears
  // recognizerRunning_.
  inputBuilder_.finish();
  {
    std::unique_lock guard(lock_);
    // wait() returns the predicate's value. It returns false only when the stop token fires before
    // the recogniser has ended.
    if (!recognizerEnded_.wait(guard, cancellation.stopToken(), [&] { return !recognizerRunning_; })) {
      throw platform::CancellationError();
    }
  }

  // Taken after the thread has ended, so the counters and tokens below are final.
  std::lock_guard work(work_);
  // For example, if three windows fail and none succeeds, the third window's error is thrown.
  if (processedChunks_ == 0 && lastWindowError_) {
    logger_.error(fmt::format(
        "All {} window(s) failed to process; throwing last error instead of returning an empty transcript",
        failedWindowCount_));
    throw *lastWindowError_;
  }
  if (failedWindowCount_ > 0) {
    logger_.warning(fmt::format("{} window(s) failed during streaming; transcript may be missing segments",
                                failedWindowCount_));
  }
  std::string result;
  // With boosting on, the rescored text lives only in transcript_, so the joined transcript is
  // used instead of re-rendering the raw tokens.
  if (!vocabularyBoosting() && !accumulatedTokens_.empty() && asrManager_) {
    // The tokens rendered at once, without the seams of the per-window texts.
    result = asrManager_->convertTokensToText(accumulatedTokens_);
  } else {
    // lock_ is nested inside work_, keeping the lock order.
    std::lock_guard guard(lock_);
    result = transcript_.joined();
  }
  logger_.info(fmt::format("Final transcription: {} characters", platform::UnicodeText::characterCount(result)));
  return result;
}

void SlidingWindowAsrManager::reset() {
  // Waits for the window being decoded, so the reset never lands mid-window.
  std::lock_guard work(work_);
  // Allocated first, so that a failure leaves everything as it was.
  auto state = asrManager_ ? std::optional(freshDecoderState()) : std::nullopt;
  {
    std::lock_guard guard(lock_);
    transcript_ = {};
  }
  processedChunks_ = 0;
  failedWindowCount_ = 0;
  lastWindowError_.reset();
  // Audio and window positions restart at 0, so the next window is cut from the first sample
  // received after the reset.
  sampleBuffer_.clear();
  bufferStartIndex_ = 0;
  nextWindowCenterStart_ = 0;
  // Without a recogniser, the old decoder state is kept.
  if (state) decoderState_ = std::move(state);
  accumulatedTokens_.clear();
  accumulatedTokenTimestamps_.clear();
  lastWindowRenderedLastWord_.reset();
  logger_.info("SlidingWindowAsrManager reset for source: " + std::string(name(source())));
}

void SlidingWindowAsrManager::cancel() {
  stop();
  logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::stop() {
  // Cancelled before the input ends, so that the flush decodes nothing more.
  recognizerCancellation_.cancel();
  inputBuilder_.finish();
  // The receiver is copied under the lock and finished outside it, because its termination handler
  // takes the channel lock.
  std::optional<UpdateStream::Continuation> receiver;
  {
    std::lock_guard guard(updates_->lock);
    receiver = updates_->current;
  }
  if (receiver) receiver->finish();
}

void SlidingWindowAsrManager::cleanup() {
  cancel();
  std::thread ended;
  {
    std::lock_guard guard(lock_);
    ended = std::move(recognizerThread_);
  }
  if (ended.joinable()) ended.join();
  {
    // Taken after the thread has been joined, so no window is using the recogniser when it is
    // released.
    std::lock_guard work(work_);
    if (asrManager_) asrManager_->cleanup();
    asrManager_.reset();
  }
  logger_.info("SlidingWindowAsrManager resources cleaned up");
}

// --- State ---

std::string SlidingWindowAsrManager::volatileTranscript() const {
  // Copies under lock_ only, never work_, so it returns even while a window is decoding.
  std::lock_guard guard(lock_);
  return transcript_.volatileText;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
  std::lock_guard guard(lock_);
  return transcript_.confirmed;
}

AudioSource SlidingWindowAsrManager::source() const {
  std::lock_guard guard(lock_);
  return audioSource_;
}

std::shared_ptr<const VocabularyBoostingSession> SlidingWindowAsrManager::vocabularyBoosting() const {
  std::lock_guard guard(lock_);
  return vocabularyBoosting_;
}

void SlidingWindowAsrManager::setVocabularyBoosting(std::shared_ptr<const VocabularyBoostingSession> session) {
  std::lock_guard guard(lock_);
  vocabularyBoosting_ = std::move(session);
}

// --- Recogniser ---

void SlidingWindowAsrManager::runRecognizer(const InputStream& input, const platform::CancellationToken& cancellation) {
  try {
    // Cancellation and per-buffer or per-window errors are handled inside recognize, so only
    // exceptions escaping it reach the catch.
    recognize(input, cancellation);
  } catch (const std::exception& error) {
    // Only an allocation failure gets here; the stream ends with what it has.
    logger_.error(std::string("Recognition task failed: ") + error.what());
  }
  {
    // Cleared under lock_ so finish()'s predicate and startStreaming()'s check read it
    // consistently. notify_all follows after the lock is released.
    std::lock_guard guard(lock_);
    recognizerRunning_ = false;
  }
  recognizerEnded_.notify_all();
}

void SlidingWindowAsrManager::recognize(const InputStream& input, const platform::CancellationToken& cancellation) {
  logger_.info("Recognition task started, waiting for audio...");
  // next() returns nothing once the input has been closed by finish() or stop() and drained.
  while (const auto buffer = input.next()) {
    std::vector<float> samples;
    try {
      // Converted into the sample format the windows are cut from.
      samples = audioConverter_.resampleBuffer(*buffer);
    } catch (const platform::CancellationError&) {
      // A cancelled conversion ends recognition without the flush.
      return;
    } catch (const std::exception&) {
      if (cancellation.isCancelled()) return;
      const auto error = SlidingWindowAsrError::audioBufferProcessingFailed(std::current_exception());
      logger_.error("Audio buffer processing error: " + error.localizedDescription());
      attemptErrorRecovery(error);
      // A buffer that fails to convert is skipped. Its audio never enters the stream, and later
      // samples follow on without it.
      continue;
    }
    // work_ is taken per buffer, so reset() or loadModels() can run between buffers.
    std::lock_guard work(work_);
    appendSamplesAndProcess(samples, cancellation);
  }
  {
    std::lock_guard work(work_);
    // Runs even after a cancellation, but stop() cancels the token before closing the input, so
    // those windows end as cancelled.
    flushRemaining(cancellation);
  }
  logger_.info("Recognition task completed");
}

void SlidingWindowAsrManager::attemptErrorRecovery(const SlidingWindowAsrError& error) {
  logger_.warning("Attempting error recovery for: " + error.localizedDescription());
  using Kind = SlidingWindowAsrError::Kind;
  // Only modelProcessingFailed changes any state (a fresh decoder state). Every other kind is just
  // logged.
  switch (error.kind()) {
    case Kind::streamAlreadyExists:
      logger_.error("Stream already exists - cannot recover automatically");
      break;
    case Kind::audioBufferProcessingFailed:
      logger_.info("Recovering from audio buffer error");
      break;
    case Kind::audioConversionFailed:
      logger_.info("Recovering from audio conversion error");
      break;
    case Kind::modelProcessingFailed:
      logger_.info("Recovering from model processing error - resetting decoder state");
      resetDecoderForRecovery();
      break;
    case Kind::invalidConfiguration:
      logger_.error("Configuration error cannot be recovered automatically");
      break;
    case Kind::modelsNotLoaded:
      logger_.error("Models not loaded - cannot recover automatically");
      break;
    case Kind::bufferOverflow:
      logger_.info("Buffer overflow handled automatically");
      break;
  }
}

void SlidingWindowAsrManager::resetDecoderForRecovery() {
  // Called with work_ held. Without a recogniser there is no layer count to size a state from.
  if (!asrManager_) return;
  try {
    decoderState_ = freshDecoderState();
  } catch (const std::exception& error) {
    logger_.error(std::string("Failed to allocate a fresh decoder state: ") + error.what());
    // An allocation failure keeps the previous decoder state.
    return;
  }
  logger_.info("Successfully reset decoder state during error recovery");
}

TdtDecoderState SlidingWindowAsrManager::freshDecoderState() const {
  // Sized by the recogniser's decoder layer count. Callers check asrManager_ first, since this
  // dereferences it.
  return TdtDecoderState(asrManager_->decoderLayerCount());
}

}  // namespace quenvox
