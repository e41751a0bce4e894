// The session's creation on both paths, its text queue and generation thread, and the chunk
// procedures over the cache models and over the state engine.

#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"

#include <algorithm>
#include <cmath>

#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"

namespace quenvox::pockettts {

namespace {

// Upper bound on the KV cache position. Each chunk's frame budget is this minus where the prefill
// ended; for example, a capacity of 1000 with the prefill ending at 950 leaves at most 50 frames.
constexpr std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;

// Built once, on first use, as a function-local static. Per-chunk messages are logged under the
// session's name, while creation messages use the synthesizer's name.
const AppLogger& sessionLogger() {
  static const AppLogger logger("PocketTtsSession");
  return logger;
}

const AppLogger& creationLogger() {
  static const AppLogger logger("PocketTtsSynthesizer");
  return logger;
}

// Turns a store lookup that found nothing into a modelNotFound error carrying the given text.
// Otherwise it returns a copy of the value.
template <class T>
T required(const std::optional<T>& value, const char* text) {
  if (!value) throw PocketTTSError::modelNotFound(text);
  return *value;
}

// A negative or non-finite temperature would turn every noise value into NaN.
void checkTemperature(float temperature) {
  // NaN and infinities fail isfinite, and negatives fail the second test. Zero passes, and so does
  // negative zero, because -0 < 0 is false.
  if (!std::isfinite(temperature) || temperature < 0) {
    throw PocketTTSError::processingFailed("PocketTTS temperature must be a finite value of at least 0, got " +
                                           std::to_string(temperature));
  }
}

// Strips leading and trailing ASCII whitespace. For example, "  hi\n" gives first 2 and last 3, so
// substr(2, 2) is "hi". A string of only whitespace returns empty, and the generation loop then
// skips it.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r\v\f");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r\v\f");
  return text.substr(first, last - first + 1);
}

}  // namespace

// ---- Queue ----

void PocketTtsSession::Queue::close() {
  // Setting closed under the lock means a waiter in next() cannot check the predicate and then
  // miss the wake-up.
  std::lock_guard guard(lock);
  closed = true;
  changed.notify_all();
}

void PocketTtsSession::Queue::cancel() {
  // The token is set before closing, so a woken next() already sees the cancellation and returns
  // nullopt even when texts are still queued.
  cancellation.cancel();
  close();
}

std::optional<std::string> PocketTtsSession::Queue::next() {
  std::unique_lock guard(lock);
  // Blocks until a text arrives or the queue is closed. After a plain close, queued texts are
  // still handed out one by one until the queue is empty.
  changed.wait(guard, [this] { return !texts.empty() || closed; });
  // Returning nullopt here is what ends generateLoop's while loop.
  if (texts.empty() || cancellation.isCancelled()) return std::nullopt;
  auto text = std::move(texts.front());
  texts.pop_front();
  return text;
}

// ---- Creation ----

std::shared_ptr<PocketTtsSession> PocketTtsSession::make(PocketTtsModelStore& store,
                                                         const PocketTtsVoiceData& voiceData, float temperature,
                                                         std::optional<std::uint64_t> seed,
                                                         PocketTtsLanguage language) {
  // The aneState placement takes the state-engine path with the default chunk limit. That path
  // checks the temperature itself.
  if (store.placement() == PocketTtsModelPlacement::aneState) {
    return makeStateSession(store, voiceData, temperature, seed, language, PocketTtsConstants::maxTokensPerChunk);
  }
  checkTemperature(temperature);
  std::shared_ptr<PocketTtsSession> session(new PocketTtsSession());
  auto& s = *session;
  s.constants_ = store.constants();
  s.condModel_ = store.condStep();
  s.stepModel_ = store.flowlmStep();
  s.flowModel_ = store.flowDecoder();
  s.mimiModel_ = store.mimiDecoder();
  s.condLayerKeys_ = required(store.condLayerKeys(), "PocketTTS cond_step layer keys not discovered");
  s.condPrefillLayerKeys_ = store.condPrefillLayerKeys();
  s.flowlmLayerKeys_ = required(store.flowlmLayerKeys(), "PocketTTS flowlm_step layer keys not discovered");
  s.mimiKeys_ = required(store.mimiDecoderKeys(), "PocketTTS mimi_decoder keys not discovered");
  const auto root = store.repoDir();
  // The prefill model is used only when the store has it and its layer keys were found. Otherwise
  // condPrefillModel_ simply points at the step model.
  s.useCondPrefill_ = store.hasCondPrefill() && s.condPrefillLayerKeys_.has_value();
  s.condPrefillModel_ = s.useCondPrefill_ ? store.condPrefill()
                                          : s.condModel_;
  s.mimiState_ = Synth::loadMimiInitialState(root, *s.mimiKeys_);
  s.bosEmb_ = Synth::createBosEmbedding(s.constants_->bosEmbedding);
  // Resolved once per session, so the noise sequence runs on across every chunk and utterance
  // rather than restarting per chunk.
  const auto resolvedSeed = Synth::resolveSeed(seed);
  // The voice alone: no text embeddings.
  s.voiceKVSnapshot_ = Synth::prefillKVCache(voiceData, {}, s.constants_->bosBeforeVoice, *s.condModel_,
                                             *s.condLayerKeys_, s.condPrefillModel_.get(), s.condPrefillLayerKeys_,
                                             s.useCondPrefill_);
  // Where the voice-only cache ends. Every chunk clones this snapshot and appends its text after
  // this position.
  s.voiceCachePosition_ = Synth::kvCachePosition(*s.voiceKVSnapshot_);
  creationLogger().info("Session voice prefill at position " + std::to_string(s.voiceCachePosition_));
  // The chunk token limit is derived from the voice position, so a longer voice prompt affects how
  // much text a chunk may carry.
  s.maxTokensPerChunk_ = Synth::effectiveMaxTokensPerChunk(PocketTtsConstants::maxTokensPerChunk, s.voiceCachePosition_);
  s.rng_ = SeededRNG(resolvedSeed);
  s.temperature_ = temperature;
  s.language_ = language;
  // Must come after every field is set, because the generation thread starts reading them at once.
  s.start();
  return session;
}

std::shared_ptr<PocketTtsSession> PocketTtsSession::makeStateSession(PocketTtsModelStore& store,
                                                                     const PocketTtsVoiceData& voiceData,
                                                                     float temperature,
                                                                     std::optional<std::uint64_t> seed,
                                                                     PocketTtsLanguage language,
                                                                     std::int64_t maxTokensPerChunk) {
  // Unlike the cache path, nothing is prefilled here. The voice snapshot is built lazily by
  // stateVoiceFp16Snapshot on the generation thread at the first chunk, and only the position is
  // computed now.
  checkTemperature(temperature);
  std::shared_ptr<PocketTtsSession> session(new PocketTtsSession());
  auto& s = *session;
  s.constants_ = store.constants();
  s.stateModels_ = required(store.stateModels(), "PocketTTS state models not loaded");
  s.mimiModel_ = store.mimiDecoder();
  s.mimiKeys_ = required(store.mimiDecoderKeys(), "PocketTTS mimi_decoder keys not discovered");
  const auto root = store.repoDir();
  s.mimiState_ = Synth::loadMimiInitialState(root, *s.mimiKeys_);
  s.bosEmb_ = Synth::createBosEmbedding(s.constants_->bosEmbedding);
  const auto resolvedSeed = Synth::resolveSeed(seed);
  s.voiceCachePosition_ = Synth::voiceCachePosition(voiceData);
  s.maxTokensPerChunk_ = Synth::effectiveMaxTokensPerChunk(maxTokensPerChunk, s.voiceCachePosition_);
  s.rng_ = SeededRNG(resolvedSeed);
  // Kept so the snapshot can be built later from the cache snapshot, from zero, or from the audio
  // prompt.
  s.stateVoiceData_ = voiceData;
  s.temperature_ = temperature;
  s.language_ = language;
  s.start();
  return session;
}

// ---- Lifecycle ----

void PocketTtsSession::start() {
  // The hook only touches the queue, so it is safe on any thread, the generation thread too.
  frames_->onTermination([queue = queue_] { queue->cancel(); });
  // The lambda captures this. The destructor joins the thread, so the session outlives the thread.
  generation_ = std::thread([this] { generateLoop(); });
  // Recorded so that cancel() can tell when it is being called from the generation thread itself.
  generationId_ = generation_.get_id();
}

PocketTtsSession::~PocketTtsSession() {
  {
    std::lock_guard guard(queue_->lock);
    // A session that was already finished is not cancelled, so its queued texts still play out
    // before the join below. A session that is still open is cancelled instead. Checking closed
    // under the lock keeps this decision consistent with enqueue and close.
    if (!queue_->closed) queue_->cancellation.cancel();
  }
  queue_->close();
  // joinLock_ serialises this join with cancel(), so only one caller joins while the other sees
  // the thread no longer joinable.
  std::lock_guard join(joinLock_);
  if (generation_.joinable()) generation_.join();
}

void PocketTtsSession::enqueue(const std::string& text) {
  std::lock_guard guard(queue_->lock);
  // Text that arrives after finish or cancel is dropped silently.
  if (queue_->closed) return;
  queue_->texts.push_back(text);
  queue_->changed.notify_all();
}

// Closes the queue without cancelling. Generation works through what is queued, then ends the
// frame stream normally.
void PocketTtsSession::finish() { queue_->close(); }

void PocketTtsSession::cancel() {
  queue_->cancel();
  // Joining the current thread from itself would throw resource_deadlock_would_occur, so a cancel
  // raised on the generation thread only sets the flag.
  if (std::this_thread::get_id() == generationId_) return;
  std::lock_guard join(joinLock_);
  if (generation_.joinable()) generation_.join();
}

bool PocketTtsSession::cancelled() const { return queue_->cancellation.isCancelled(); }

bool PocketTtsSession::hasStateEngine() const {
  std::lock_guard guard(engineLock_);
  return stateEngine_ != nullptr;
}

// ---- Generation ----

void PocketTtsSession::generateLoop() {
  // Counts only non-blank texts, because the continue below skips the increment.
  std::int64_t utteranceIndex = 0;
  try {
    while (auto text = queue_->next()) {
      const auto spoken = trimmed(*text);
      if (spoken.empty()) continue;
      // The preferred chunk size is capped at the maximum, so it never exceeds the hard limit.
      const auto chunks = Synth::chunkTextWithMetadata(
          spoken, constants_->tokenizer, maxTokensPerChunk_,
          std::min<std::int64_t>(maxTokensPerChunk_, PocketTtsConstants::preferredTokensPerChunk), voiceCachePosition_,
          language_);
      const auto chunkCount = static_cast<std::int64_t>(chunks.size());
      sessionLogger().info("Session enqueued '" + spoken + "', " + std::to_string(chunkCount) + " chunk(s)");
      for (std::int64_t i = 0; i < chunkCount; ++i) {
        // Cancellation is checked between chunks. The remaining chunks are skipped, and next()
        // then returns nullopt.
        if (cancelled()) break;
        generateChunk(chunks[static_cast<std::size_t>(i)], i, chunkCount, utteranceIndex);
      }
      ++utteranceIndex;
    }
  } catch (...) {
    // Any failure ends the frame stream with that error, and texts still queued are abandoned.
    frames_->finish(std::current_exception());
    return;
  }
  frames_->finish();
}

void PocketTtsSession::deliver(std::vector<float> samples, std::int64_t step, std::int64_t chunkIndex,
                               std::int64_t chunkCount, std::int64_t utteranceIndex) {
  frames_->yield(Synth::AudioFrame{std::move(samples), step, chunkIndex, chunkCount, utteranceIndex});
}

void PocketTtsSession::checkCacheExhaustion(std::int64_t position, std::int64_t remaining, std::int64_t maxFrames,
                                            std::optional<std::int64_t> eosStep, std::int64_t window) const {
  if (cancelled()) return;
  // This is true when the cache, rather than the text estimate, limited the budget. When remaining
  // is negative, maxFrames was clamped to 0, so 0 counts as cache-bound. An estimate that happens
  // to equal remaining also counts.
  const bool budgetFromCache = remaining >= 0 ? maxFrames == remaining : maxFrames == 0;
  // For example, with remaining 40 and an estimate of 100, maxFrames is 40. If EOS came at step 30
  // with a window of 12, then 40 < 42 and this throws. If EOS came at step 20, then 40 >= 32 and
  // no error is raised.
  if (budgetFromCache && (!eosStep || remaining < *eosStep + window)) {
    throw PocketTTSError::processingFailed(
        "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
        std::to_string(position) + ", capacity " + std::to_string(capacity));
  }
}

void PocketTtsSession::generateChunk(const Synth::TextChunk& chunk, std::int64_t chunkIndex, std::int64_t chunkCount,
                                     std::int64_t utteranceIndex) {
  // Having state models means the session was made by makeStateSession, and every chunk goes
  // through the state engine.
  if (stateModels_) {
    generateChunkStateful(chunk, chunkIndex, chunkCount, utteranceIndex);
    return;
  }
  if (!condModel_ || !stepModel_ || !flowModel_ || !condLayerKeys_ || !flowlmLayerKeys_ || !voiceKVSnapshot_) {
    throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
  }
  const auto normalized = Synth::normalizeText(chunk.text, chunk.isMidSentence, language_);
  sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + ": '" + normalized.text + "'");
  // Text that normalises to empty yields no tokens, so the prefill adds nothing beyond the voice.
  const auto tokens = normalized.text.empty() ? std::vector<int>{} : constants_->tokenizer.encode(normalized.text);
  // Working on a copy leaves the voice snapshot intact for the next chunk.
  auto cache = Synth::cloneKVCacheState(*voiceKVSnapshot_);
  Synth::prefillText(Synth::embedTokens(tokens, *constants_), cache, *condModel_, *condLayerKeys_,
                     condPrefillModel_.get(), condPrefillLayerKeys_, useCondPrefill_);
  const std::int64_t position = Synth::kvCachePosition(cache);
  const std::int64_t remaining = capacity - position;
  // The budget is the smaller of the room left in the cache, floored at zero, and the estimate
  // made from the text.
  const std::int64_t maxFrames = std::min(std::max<std::int64_t>(remaining, 0), Synth::estimateMaxFrames(chunk.text));
  // The first input depends on whether the flowlm layer keys include value-cache keys: if they do,
  // it is the BOS embedding, and if not, a NaN sequence.
  auto sequence = flowlmLayerKeys_->vCacheKeys ? Synth::createSequenceFromLatent(constants_->bosEmbedding)
                                               : Synth::createNaNSequence();
  // The number of frames still produced after EOS is detected.
  const std::int64_t window = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
  std::optional<std::int64_t> eosStep;
  for (std::int64_t step = 0; step < maxFrames; ++step) {
    if (cancelled()) break;
    const auto result = Synth::runFlowLMStep(sequence, bosEmb_, cache, *stepModel_, *flowlmLayerKeys_);
    // Only the first crossing of the threshold is recorded, so a later spike cannot move the
    // window.
    if (!eosStep && result.eosLogit > PocketTtsConstants::eosThreshold) {
      eosStep = step;
      sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + " EOS at step " + std::to_string(step));
    }
    // For example, with EOS at step 10 and a window of 5, steps 10 to 14 are delivered and the
    // loop stops at step 15.
    if (eosStep && step >= *eosStep + window) break;
    // The generator is advanced on a copy and written back only after flowDecode returns. If
    // decoding throws, rng_ keeps its earlier state.
    auto rng = rng_;
    const auto latent = Synth::flowDecode(result.transformerOut, temperature_, *flowModel_, rng);
    rng_ = rng;
    // The same copy-then-commit pattern applies to the Mimi state. That state is never reset, so
    // decoder continuity runs across chunks and utterances.
    auto mimi = mimiState_;
    auto samples = Synth::runMimiDecoder(latent, mimi, *mimiModel_, *mimiKeys_);
    mimiState_ = std::move(mimi);
    deliver(std::move(samples), step, chunkIndex, chunkCount, utteranceIndex);
    // This frame's latent becomes the input for the next step.
    sequence = Synth::createSequenceFromLatent(latent);
  }
  checkCacheExhaustion(position, remaining, maxFrames, eosStep, window);
}

// ---- State path ----

PocketTtsStateEngine& PocketTtsSession::stateEngine() {
  std::lock_guard guard(engineLock_);
  // The engine is created once, on first need, under engineLock_, so hasStateEngine can read it
  // from another thread.
  if (stateEngine_) return *stateEngine_;
  if (!stateModels_) throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
  stateEngine_ = std::make_unique<PocketTtsStateEngine>(*stateModels_, transformerLayers(language_));
  return *stateEngine_;
}

const PocketTtsStateEngine::Fp16Snapshot& PocketTtsSession::stateVoiceFp16Snapshot(PocketTtsStateEngine& engine) {
  // The snapshot is built on the first stateful chunk and reused for every later chunk.
  if (stateVoiceSnapshot_) return *stateVoiceSnapshot_;
  if (!stateVoiceData_) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
  const auto& voice = *stateVoiceData_;
  constexpr std::int64_t dim = PocketTtsConstants::embeddingDim;
  // A voice that carries a cache snapshot is converted directly, with no prefill.
  if (voice.cacheSnapshot) {
    stateVoiceSnapshot_ = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, transformerLayers(language_));
  } else if (voice.promptLength < 1) {
    engine.resetToZero();
    stateVoiceSnapshot_ = engine.captureSnapshot();
  } else {
    if (!constants_->bosBeforeVoice) {
      throw PocketTTSError::processingFailed(
          "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
          "(Quenvox #592 fix).");
    }
    // A prompt length beyond its rows would read past the prompt.
    if (static_cast<std::int64_t>(voice.audioPrompt.size()) < voice.promptLength * dim) {
      throw PocketTTSError::processingFailed("PocketTTS voice prompt holds " + std::to_string(voice.audioPrompt.size()) +
                                             " floats, expected " + std::to_string(voice.promptLength) + " rows of " +
                                             std::to_string(dim));
    }
    // The BOS row comes first, followed by the prompt rows, which is why the prefill length is
    // promptLength + 1. For example, a promptLength of 3 prefills 4 positions.
    std::vector<float> flat(*constants_->bosBeforeVoice);
    flat.insert(flat.end(), voice.audioPrompt.begin(),
                voice.audioPrompt.begin() + static_cast<std::ptrdiff_t>(voice.promptLength * dim));
    engine.resetToZero();
    engine.prefill(flat, voice.promptLength + 1);
    stateVoiceSnapshot_ = engine.captureSnapshot();
  }
  sessionLogger().info("Session state voice snapshot ready at position " +
                       std::to_string(static_cast<std::int64_t>(stateVoiceSnapshot_->position)));
  return *stateVoiceSnapshot_;
}

void PocketTtsSession::generateChunkStateful(const Synth::TextChunk& chunk, std::int64_t chunkIndex,
                                             std::int64_t chunkCount, std::int64_t utteranceIndex) {
  // The first stateful chunk creates the engine and the voice snapshot. Later chunks reuse both.
  auto& engine = stateEngine();
  const auto& voice = stateVoiceFp16Snapshot(engine);
  const auto normalized = Synth::normalizeText(chunk.text, chunk.isMidSentence, language_);
  sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + " (state): '" + normalized.text + "'");
  const auto tokens = normalized.text.empty() ? std::vector<int>{} : constants_->tokenizer.encode(normalized.text);
  std::vector<float> flat;
  // The token embeddings are laid out row after row in one flat buffer, as prefill expects.
  for (const auto& embedding : Synth::embedTokens(tokens, *constants_)) flat.insert(flat.end(), embedding.begin(), embedding.end());
  // Restoring the voice snapshot means each chunk is conditioned on the voice plus its own text
  // only.
  engine.reset(voice);
  engine.prefill(flat, static_cast<std::int64_t>(tokens.size()));
  const auto position = static_cast<std::int64_t>(engine.position());
  sessionLogger().info("State KV prefilled to position " + std::to_string(position));
  const std::int64_t remaining = capacity - position;
  const std::int64_t maxFrames = std::min(std::max<std::int64_t>(remaining, 0), Synth::estimateMaxFrames(chunk.text));
  const std::int64_t window = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
  // Unlike the cache path, the state path always starts from the BOS embedding.
  std::vector<float> sequence = constants_->bosEmbedding;
  std::optional<std::int64_t> eosStep;
  for (std::int64_t step = 0; step < maxFrames; ++step) {
    if (cancelled()) break;
    // The step's noise is drawn before the engine runs, also on the step that ends the chunk.
    const auto noise = rng_.gaussianNoise(static_cast<std::size_t>(PocketTtsConstants::latentDim), temperature_);
    auto frame = engine.generateFrame(sequence, noise);
    if (!eosStep && frame.eosLogit > PocketTtsConstants::eosThreshold) {
      eosStep = step;
      sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + " (state) EOS at step " + std::to_string(step));
    }
    if (eosStep && step >= *eosStep + window) break;
    // The Mimi state is committed only after the decoder returns, and it carries over into the
    // next chunk and utterance.
    auto mimi = mimiState_;
    auto samples = Synth::runMimiDecoder(frame.latent, mimi, *mimiModel_, *mimiKeys_);
    mimiState_ = std::move(mimi);
    deliver(std::move(samples), step, chunkIndex, chunkCount, utteranceIndex);
    sequence = std::move(frame.latent);
  }
  // This uses the same rule as the cache path, with position read from the engine after the text
  // prefill.
  checkCacheExhaustion(position, remaining, maxFrames, eosStep, window);
}

}  // namespace quenvox::pockettts
