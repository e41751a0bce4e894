#pragma once

// The multilingual Nemotron streaming recogniser: a cache-aware streaming transducer whose
// encoder takes a prompt id naming the language, decoded by one of four routes over fused or
// bare decoder and joint models. One manager is one recognition stream: it owns its loaded
// models, their prediction options and reusable step inputs, the encoder caches and decoder
// state carried from chunk to chunk, the stream's settings (language and prompt, forced
// language prefix, custom vocabulary) and its statistics.
//
//   StreamingNemotronMultilingualAsrManager manager;
//   manager.loadModels(folder);      // "metadata.json", the bundles, "tokenizer.json"
//   manager.setLanguage("fr-CA");    // the prompt of fr
//   manager.setCustomVocabulary(terms);
//   manager.setPartialCallback(show);
//   manager.process(samples);        // as audio comes; complete chunks are decoded
//   const auto text = manager.finish();
//
// Threads: every operation may be called from any thread. One internal lock guards the
// fields for short moments only; it is never held while a package compiles, a model loads or
// predicts, or a callback runs. So while one caller waits for a load, another may set the
// language or read the configuration, and sees the load as far as it has come. Loading
// assigns as it goes: a failed load keeps what it set before failing (see loadModels).
// Decoding operations (process, finish) run one at a time; the settings, the getters, reset()
// and cleanup() never wait for them. A reset while a chunk decodes wins: that chunk keeps
// nothing and the call that fed it returns. The one exception is the blank-span rescue: while
// it decodes a span of the stream a second time (within process or finish), the stream holds
// the second pass's state, so every other call that reads or changes the stream waits until
// the pass has ended and the stream is back.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <stop_token>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/AudioConversion/AudioPCMBuffer.hpp"
#include "Platform/Concurrency/OperationGate.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Platform/NeuralRuntime/MLPredictionOptions.hpp"
#include "Platform/NeuralRuntime/MLState.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronBlankRescueState.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualDecodeRoute.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualInputs.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualModels.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualStreamingConfig.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTokenizer.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronSpeculativeWindow.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronVocabularyBias.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/SharedNemotronMultilingualModels.hpp"
#include "Quenvox/ASR/Shared/TokenTiming.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

class StreamingNemotronMultilingualAsrManager {
 public:
  using PartialCallback = std::function<void(const std::string& transcript)>;

  // What the manager calls to compile, load and move model bundles and to write its bias
  // trace: the real ones by default, scripted in tests.
  struct Runtime {
    // Compiles a ".mlpackage" into a compiled bundle at a temporary location.
    std::function<std::filesystem::path(const std::filesystem::path& package)> compileModel;
    std::function<std::shared_ptr<platform::MLModel>(const std::filesystem::path& bundle,
                                                     const platform::MLModelConfiguration& configuration)>
        loadModel;
    // Moves a compiled bundle next to its package.
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> moveItem;
    // One line of the bias trace, or null for no trace. By default: standard error when
    // QUENVOX_BIAS_LOG switches the trace on, else null.
    std::function<void(std::string_view line)> writeBiasTrace;
    // The chunk energy gate: an RMS threshold (0: off) and the quiet chunks decoded before
    // the gate skips. By default QUENVOX_VAD_RMS_THRESHOLD and QUENVOX_VAD_HANGOVER_CHUNKS,
    // read once per process.
    float vadRmsThreshold = 0;
    std::int64_t vadHangoverChunks = 2;
    // The blank-span rescue: on or off, and the RMS level below which a window is quiet (a
    // level not above 0 turns the rescue off). By default QUENVOX_DISABLE_BLANK_RESCUE and
    // QUENVOX_RESCUE_RMS_THRESHOLD, read once per process.
    bool blankRescueEnabled = true;
    float rescueRmsThreshold = 0.0025f;

    static Runtime standard();
  };

  // What the encoder carries from one chunk into the next.
  struct EncoderCaches {
    std::shared_ptr<platform::MLMultiArray> cacheChannel{}, cacheTime{}, cacheLen{};
    std::shared_ptr<platform::MLMultiArray> melCache{};
  };

  // The next chunk's encoder pass, run while the current chunk decodes.
  struct PrefetchedEncoderOutput {
    std::shared_ptr<platform::MLMultiArray> encoded;      // [1, D, T]
    std::shared_ptr<platform::MLMultiArray> encoderProj;  // [1, T, 640], when the encoder gives it
    EncoderCaches caches;                                 // after the next chunk
  };

  // The chunk decoder's state, carried from one chunk to the next.
  struct StreamState {
    std::shared_ptr<platform::MLMultiArray> cacheChannel;  // float32, config.cacheChannelShape
    std::shared_ptr<platform::MLMultiArray> cacheTime;     // float32, config.cacheTimeShape
    std::shared_ptr<platform::MLMultiArray> cacheLen;      // [1] int32, 1 after a reset
    std::shared_ptr<platform::MLState> encoderState;       // the encoder's model state, when it declares one
    std::shared_ptr<platform::MLMultiArray> melCache;      // [1, melFeatures, <= preEncodeCache] of the last chunk
    std::shared_ptr<platform::MLMultiArray> prefetchedEncoded;      // the next chunk's "encoded", computed ahead
    std::shared_ptr<platform::MLMultiArray> prefetchedEncoderProj;  // and its "encoder_proj"
    // While a prefetched output waits, the caches above are already those after its chunk;
    // these are the ones it was encoded from, to go back to should that chunk fail.
    EncoderCaches prefetchedFrom;
    std::shared_ptr<platform::MLMultiArray> hState;  // [decoderLayers, 1, decoderHidden] float32
    std::shared_ptr<platform::MLMultiArray> cState;
    std::int32_t lastToken = 13087;  // fed to the prediction network next: the blank after a reset
  };

  // Model inputs made once at load and filled in place at every decode step.
  struct StepBuffers {
    std::shared_ptr<platform::MLMultiArray> encoderStepBuf;        // [1, encoderDim, 1] float32
    std::shared_ptr<platform::MLMultiArray> encoderProjStepBuf;    // [1, 1, 640] float32
    std::shared_ptr<NemotronSpeculativeWindow> encProjBatchReusable;  // [1, K, 640], by the speculative path
    std::shared_ptr<platform::MLMultiArray> tokenInputBuf;         // [1, 1] int32
    std::shared_ptr<platform::MLMultiArray> tokenLenBuf;           // [1] int32 holding 1
  };

  // The blank-span rescue's bookkeeping (windows of 1280 samples).
  using RescueState = NemotronBlankRescueState;

  // What the last finish() decoded.
  struct DecodeStats {
    std::int64_t tokenCount = 0;  // token ids, language tags included
    std::optional<std::string> detectedLanguage;
    std::int64_t processedChunks = 0;  // chunks decoded since the last reset, at that finish()
    bool operator==(const DecodeStats&) const = default;
  };

  struct TimedTranscript {
    std::string text;
    std::vector<TokenTiming> timings;
  };

  // Decoding statistics. All but the last two count over the manager's life; those two go
  // back to 0 with the stream state.
  struct Statistics {
    std::uint64_t prepNanos = 0;  // mel preparation
    std::uint64_t encNanos = 0;   // encoder
    std::uint64_t decNanos = 0;   // decoding
    std::int64_t chunkCount = 0;
    std::int64_t vadSkipCount = 0;
    std::int64_t specWindowsTotal = 0;
    std::int64_t specWindowsAllBlank = 0;
    std::int64_t specWindowsHitNonBlank = 0;
    std::int64_t detectedBlankSpanCount = 0;
    std::int64_t blankRescueCount = 0;
    bool operator==(const Statistics&) const = default;
  };

  // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
  // Loads nothing; the configuration holds the 1120 ms export's defaults.
  explicit StreamingNemotronMultilingualAsrManager(std::optional<platform::MLModelConfiguration> configuration = {},
                                                   Runtime runtime = Runtime::standard());
  StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
  StreamingNemotronMultilingualAsrManager& operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

  NemotronMultilingualStreamingConfig config() const;
  platform::MLModelConfiguration mlConfiguration() const;
  std::optional<std::filesystem::path> modelDirectory() const;
  bool appendTerminalPunctuation() const;
  void setAppendTerminalPunctuation(bool append);
  Statistics statistics() const;

  // --- Loading ---

  // Loads a model folder already on disk, in this order: "metadata.json" (required; its
  // values checked before anything is sized by them), the two mel front ends, the encoder,
  // the bare decoder and joint, at most one fused decoder-joint (decoder_joint_argmax, else
  // decoder_joint_noencproj, else decoder_joint), the batched joint and its window K,
  // "tokenizer.json"; then it rebuilds the vocabulary bias, resets the stream state, makes
  // the prediction options and step buffers and warms the models up. Each model is
  // "<name>.mlmodelc", or "<name>.mlpackage" compiled once and kept beside it, loaded with the
  // compute units of its QUENVOX_*_CU variable (see computeUnitOverride).
  //
  // Everything of an earlier load (models, tokenizer, bias, prediction options, step buffers
  // and stream arrays, the encoder's model state included) is released first, so two exports
  // are never mixed, not even by a load that fails. A load that fails keeps what it set
  // before: the folder, then the configuration and the models loaded so far. Throws
  // ASRError::processingFailed (no "metadata.json", values out of range, no encoder, a model
  // whose frames do not fit the step buffers or whose speculative window is too large), the
  // metadata's and the tokenizer's read errors, and the runtime's compile and load errors.
  // A folder without any decode model loads; its first chunk fails.
  void loadModels(const std::filesystem::path& folder);

  // --- One model set for many streams ---

  // Loads a model folder once for any number of managers: "metadata.json" (required), the
  // encoder, the bare decoder and joint, at most one fused decoder-joint (decoder_joint_argmax,
  // else decoder_joint_noencproj, else decoder_joint), the batched joint, and one tokenizer.
  // Every model is "<name>.mlmodelc", or "<name>.mlpackage" compiled anew (nothing is written
  // into the folder), loaded with `configuration` (by default CPU and Neural Engine with
  // low-precision GPU accumulation); only the batched joint follows its compute-unit variable
  // QUENVOX_JOINT_BATCHED_CU. Throws ASRError::processingFailed without "metadata.json", without
  // an encoder, without a decode path (a fused decoder-joint or the bare pair), for a batched
  // joint without the bare pair, and for a model whose frames do not fit the step buffers;
  // the metadata's and the tokenizer's read errors, and the runtime's compile and load errors.
  static SharedNemotronMultilingualModels preloadShared(
      const std::filesystem::path& folder, const std::optional<platform::MLModelConfiguration>& configuration = {},
      const Runtime& runtime = Runtime::standard());

  // Takes the place of loadModels: adopts the set's models, tokenizer and configuration, and
  // makes this manager's own stream state (encoder model state and caches, decoder state),
  // prediction options with their output buffers, step buffers and mel front ends. What an
  // earlier load held is released first, the model folder included (biasing works with the
  // set's models alone), and the vocabulary bias is rebuilt for terms already set. Nothing is
  // warmed up. Throws the error of resetStates, after the set was adopted.
  void loadFromShared(const SharedNemotronMultilingualModels& shared);

  // downloadVariant, then preloadShared of the folder it gives; the progress is the download's.
  static SharedNemotronMultilingualModels downloadAndPreloadShared(
      std::string_view languageCode, std::int64_t chunkMs, const std::optional<std::filesystem::path>& baseFolder = {},
      const std::optional<platform::MLModelConfiguration>& configuration = {},
      const DownloadProgressHandler& progressHandler = nullptr);

  NemotronMultilingualModels models() const;
  std::optional<platform::MLPredictionOptions> predictionOptions(NemotronMultilingualModelRole role) const;
  // Frames per speculative window: 8, or what the batched joint's "encoder_proj" declares.
  std::int64_t jointNoEncProjBatchedK() const;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer() const;
  std::optional<NemotronMelExtractor> melExtractor() const;
  std::optional<NemotronMelExtractor> prefetchMelExtractor() const;
  StreamState streamState() const;
  StepBuffers stepBuffers() const;

  // The configuration to load one model with: `base` when the variable `name` is unset;
  // for "CPU" or "CPU_ONLY", "CPU_AND_NE", "CPU_AND_GPU" or "ALL" (any letter case) a fresh
  // configuration carrying only those compute units (logged); for anything else `base`, with
  // a warning. The environment is read on every call.
  static platform::MLModelConfiguration computeUnitOverride(const std::string& name,
                                                            const platform::MLModelConfiguration& base,
                                                            const AppLogger& logger);
  // Output backings for every output of a fixed shape (no dimension below 1) except the
  // outputs fed back as inputs ("h_out", "c_out", the caches); nothing when none qualifies or
  // there is no model. Every call makes new arrays: no two managers share output buffers.
  static std::optional<platform::MLPredictionOptions> makePredictionOptions(
      const std::shared_ptr<platform::MLModel>& model);

  // --- Variants on the model hub ---

  // The variant group of a language code: "latin" for codes that begin with en, es, fr, it,
  // pt or de in any letter case (en-GB, pt_BR, "english"), else "multilingual".
  static std::string languageDirectory(std::string_view languageCode);

  // Makes "<base>/nemotron-multilingual/<group>/<chunkMs>ms" hold the repository's variant for
  // the language and chunk length and returns that folder; the base is the models folder
  // ("Quenvox/Models" in the user's data folder) unless one is given. Packages (".mlpackage")
  // are never fetched. A variant counts as cached when its "metadata.json", "tokenizer.json",
  // encoder and a decode path (a fused decoder-joint, or the decoder and the joint) are ready
  // and no bundle in it is half-downloaded; a cached variant is used without the hub, else
  // the hub fetches what is missing (files already there are kept). A cached vocabulary that
  // gives "<blank>" to an id other than the blank id is set aside as "tokenizer.json.corrupt"
  // and fetched again; when that fails the old one is put back and the folder still returned.
  // Throws the hub's errors (DownloadError, also in offline mode for a variant not cached), and
  // platform::FileError when the vocabulary cannot be set aside or there is no models folder.
  static std::filesystem::path downloadVariant(std::string_view languageCode, std::int64_t chunkMs,
                                               const std::optional<std::filesystem::path>& baseFolder = {},
                                               const DownloadProgressHandler& progressHandler = nullptr);

  // Whether the vocabulary gives the piece "<blank>" to a decimal id other than the blank id
  // of the configuration file. A file that cannot be read or parsed counts as sound.
  static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& vocabulary,
                                            const std::filesystem::path& configuration) noexcept;

  // --- Stream state ---

  // Fresh encoder caches (cacheLen 1), a fresh encoder model state when the encoder declares
  // one (none otherwise), no carried mel frames and nothing prefetched, zero decoder state, the blank as last
  // token, and no rescue in progress. Everything is made first and stored at once, so other
  // threads see the old state or the new one, never a mix. Throws the runtime's allocation
  // error at the first array that cannot be made; what was made before it is stored.
  void resetStates();

  // The encoder's "mel" input of a chunk: the carried frames, then the chunk's own.
  std::shared_ptr<platform::MLMultiArray> prependMelCache(const platform::MLMultiArray& chunkMel) const;
  // The frames of a chunk's mel to carry into the next chunk.
  std::shared_ptr<platform::MLMultiArray> extractMelCache(const platform::MLMultiArray& chunkMel) const;

  // Records an emitted token: the vocabulary bias observes it, and unless it is a language
  // tag it is timed at the chunk's frame base + frameInChunk.
  void appendTokenTiming(std::int64_t tokenId, std::int64_t frameInChunk,
                         const NemotronMultilingualTokenizer* tokenizer);
  // The timings recorded since the stream began.
  std::vector<TokenTiming> getTokenTimings() const;
  // A token at an absolute encoder frame: its raw piece ("" without one), 80 ms from
  // frame x 0.08 s, confidence 1.
  static TokenTiming tokenTiming(std::int64_t tokenId, std::int64_t absoluteFrame,
                                 const NemotronMultilingualTokenizer* tokenizer);
  // A token as text: "<code>" for a language tag, else its decoded text; nothing when empty.
  static std::optional<std::string> tokenizerPiece(std::int64_t tokenId, const NemotronMultilingualTokenizer& tokenizer);

  // --- Session ---

  // Converts the buffer to 16 kHz mono float32 and keeps the samples; decodes nothing. A
  // conversion error is thrown and nothing is kept.
  void appendAudio(const platform::AudioPCMBuffer& buffer);
  // Converts and hands the samples to process(samples).
  std::string process(const platform::AudioPCMBuffer& audioBuffer);
  // Keeps the samples (16 kHz mono) and decodes every complete chunk of config().chunkSamples()
  // held, each with the chunk after it when that is complete too; returns "" (text comes
  // through the partial callback). Throws ASRError::notInitialized before keeping a sample
  // when no decode path is loaded, and a chunk's error, with that chunk still pending: the
  // chunks before it stay decoded, and the next call feeds it again.
  std::string process(std::span<const float> samples);
  // Decodes every pending chunk, then the rest padded with zeros to one chunk, and returns the
  // text of the tokens since the last finish (tidied when appendTerminalPunctuation is on).
  // Hands the timings over (finishWithTokenTimings, lastDecodeStats) and starts the next
  // utterance's tokens; caches, decoder state and frame clock go on. Throws
  // ASRError::notInitialized (also without a vocabulary) and a chunk's error, after which the
  // tokens and the pending audio are still there for the next call.
  std::string finish();
  TimedTranscript finishWithTokenTimings();
  // The text of the tokens since the last finish; "" before a vocabulary is loaded.
  std::string getPartialTranscript();
  DecodeStats lastDecodeStats() const;
  // Forgets the stream (audio, tokens, timings, frame clock, chunks, detected language, the
  // bias's match) and starts fresh state; models, settings and counters stay. The forced
  // prefix is seeded again. Failures are logged.
  void reset();
  // Resets, then releases the mel front ends, the encoder, the bare decoder and joint, the
  // vocabulary and the stream arrays: the manager is not decode-ready until the next load.
  void cleanup();
  // Trimmed, the first character upper-cased (the full mapping), and a full stop ("。" for a
  // language code starting with "zh" or "ja") unless it ends in one of . ! ? 。 ！ ？ …. A
  // text of white space alone comes back unchanged.
  static std::string tidyTerminalPunctuation(std::string_view text, const std::optional<std::string>& language);

  // --- Chunk pipeline ---

  // Decodes one chunk of 16 kHz samples: the energy gate, mel with the carried frames, the
  // encoder (or the output prefetched for it), then the frame loop or speculative blank
  // decoding; appends the tokens and timings, hands the state on and calls the partial
  // callback with the whole transcript when the chunk emitted. `nextChunkSamples`, when given,
  // must be the next call's chunk: its encoder pass runs while this chunk decodes. Throws
  // ASRError::notInitialized (nothing changed), the processing errors of the decode routes and
  // the runtime's errors; a chunk that fails leaves the stream exactly as it was before it.
  void processChunk(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples);

  std::vector<std::int64_t> accumulatedTokenIds() const;
  std::int64_t absoluteFrameBase() const;  // encoder frames before the next chunk
  std::int64_t processedChunks() const;
  // The samples held, and where in them the next chunk starts.
  std::size_t bufferedSampleCount() const;
  std::int64_t audioBufferOffset() const;

  // --- Session settings (they survive every reset) ---

  void setPartialCallback(PartialCallback callback);
  // The language's prompt id from the configuration (the default for none or an unknown
  // code) applies from the next chunk; with the forced prefix on, the decoder is seeded
  // with the language's tag token (a failure is logged).
  void setLanguage(const std::optional<std::string>& language);
  std::optional<std::string> currentLanguageCode() const;
  // Turning the prefix on seeds the decoder at once (a failure is logged); turning it off
  // undoes no seed.
  void setForcedPrefix(bool enabled);
  bool forcedPrefixEnabled() const;
  // A prompt id beyond the encoder's 32-bit input is refused with a warning.
  void setPromptId(std::int64_t promptId);
  std::int64_t promptId() const;
  std::optional<std::string> detectedLanguage() const;

  // --- Custom vocabulary ---

  // Replaces the terms and rebuilds the bias; an empty list turns biasing off. Terms survive
  // every reset and every load rebuilds the bias from them.
  void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms);
  std::vector<CustomVocabularyTerm> vocabularyTerms() const;
  bool vocabularyBiasActive() const;

  // The token a step emits from the joint's logits (float32 or float16, any strides): the
  // plain argmax (the first on a tie), unless a bias candidate's logit plus its boost beats
  // the plain maximum strictly. Throws ASRError::processingFailed for logits of another
  // element type or none at all.
  std::int64_t selectToken(const platform::MLMultiArray& logits);
  // Writes "bias-flip: '<plain>'(<logit>) -> '<picked>'(<logit>)" to the bias trace.
  void traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit, float pickedLogit) const;

 private:
  using Role = NemotronMultilingualModelRole;
  struct PrefetchJob;

  // The working values of one chunk's decoding.
  struct ChunkDecoding {
    std::uint64_t generation = 0;  // the stream the chunk belongs to
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    std::int64_t blank = 0;
    // The decoder state: the state before currentToken was fed, carried in and out.
    std::int32_t currentToken = 0;
    std::shared_ptr<platform::MLMultiArray> currentH, currentC;
    std::int64_t emitted = 0;  // tokens emitted in the chunk
    std::shared_ptr<platform::MLModel> speculativeDecoder{};  // the decoder a drained frame runs
  };

  // What one decode step reads from the manager, afresh at every step.
  struct StepModels {
    std::shared_ptr<platform::MLModel> decoderJointNoEncProj, decoderJointArgmax, decoderJoint, decoder, joint;
    std::shared_ptr<const platform::MLPredictionOptions> noEncProjOptions, argmaxOptions, fusedOptions,
        decoderOptions, jointOptions;
    bool vocabularyBias = false;
    std::shared_ptr<platform::MLMultiArray> tokenInputBuf, tokenLenBuf;

    NemotronMultilingualRouteModels available(bool projectedStep) const;
  };

  // One encoder frame as the step models take it.
  struct FrameSteps {
    std::shared_ptr<platform::MLMultiArray> encoderStep;    // [1, D, 1]
    std::shared_ptr<platform::MLMultiArray> projectedStep;  // [1, 1, 640], only for B3+B1
  };

  // A prediction-network call's first output (the scores, the token or "decoder_out") and the
  // decoder state after it.
  struct StepOutputs {
    std::shared_ptr<platform::MLMultiArray> first, hidden, cell;
  };

  // A step's token and the decoder state after it (kept only when the token is emitted).
  struct StepResult {
    std::int64_t token = 0;
    std::shared_ptr<platform::MLMultiArray> hidden, cell;
  };

  enum class StepMode { frameLoop, drain };

  // The stream as a chunk found it, to return to when the chunk fails.
  struct ChunkCheckpoint {
    std::uint64_t generation = 0;
    StreamState state;
    std::shared_ptr<platform::MLState> encoderStateCopy;  // a stateful encoder's state before the chunk
    std::size_t tokenCount = 0, timingCount = 0;
    std::int64_t absoluteFrameBase = 0, processedChunks = 0, vadConsecutiveLowChunks = 0, vadSkipCount = 0;
    std::optional<std::string> firstDetectedLanguage;
    std::shared_ptr<NemotronVocabularyBias> bias;
    std::u32string biasTail;
  };

  // Session (the lock held for the first two).
  bool decodeReady() const;
  void requireDecodeReady() const;
  // Decodes every complete chunk held. `finishing`: the rest after the last one, padded with
  // zeros, is its next chunk.
  void decodePendingChunks(bool finishing);

  // Blank-span rescue.
  // After a decoded chunk: follows its windows from the rescue cursor on (the cursor moves on
  // by its whole windows) and rescues the spans they closed.
  void updateRescueSpans(std::span<const float> chunk);
  // At the end of finish(): closes a span still open and rescues it.
  void closeSpanAndMaybeRescue();
  // Decodes a closed span again when it is rescuable and nothing transcribed it.
  void maybeRescue(const NemotronBlankSpan& span);
  // The second pass: the span from fresh state, its words put in by time and announced with
  // one partial callback. The stream is held for the whole pass and comes back as it was
  // (also when the pass fails, which then takes nothing into the transcript).
  void rescueDecode(const NemotronBlankSpan& span);
  // The second pass's stream state: fresh caches, encoder model state and decoder state, the
  // blank as last token, nothing carried or prefetched. Stores nothing when an array cannot
  // be made, and throws.
  void resetStatesForRescue();
  struct FreshState;
  FreshState makeFreshState() const;
  // With the lock held: waits while a second pass of another thread holds the stream.
  void awaitStream(std::unique_lock<std::mutex>& guard) const;

  // Chunk pipeline.
  // Decodes a chunk; a stateful encoder's model state is copied into `checkpoint` just before
  // the encoder advances it, so a chunk the energy gate skips copies nothing.
  void runChunk(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples,
                ChunkCheckpoint& checkpoint);
  static std::optional<PrefetchedEncoderOutput> prefetchNextChunk(const PrefetchJob& job, std::stop_token stop);
  void setCaches(const EncoderCaches& caches);  // the lock held
  // The lock held: drops the next chunk's output made ahead and takes the caches back to those
  // it was encoded from, so that chunk runs its own encoder pass.
  void discardPrefetchedOutput();
  // The stream as it is now; a stateful encoder's model state is copied only by
  // keepEncoderState, before the encoder advances it in place.
  ChunkCheckpoint captureCheckpoint();
  void keepEncoderState(ChunkCheckpoint& checkpoint);
  // A failed chunk: the stream as it was, without its tokens and without the output its
  // prefetch made (the retry encodes that chunk again).
  void restoreCheckpoint(const ChunkCheckpoint& checkpoint);
  // With the lock held: the stream state as it was, the transcript left alone; false when a
  // reset replaced the stream meanwhile (nothing is restored then).
  bool returnToCheckpoint(const ChunkCheckpoint& checkpoint);
  // A copy of a model state's arrays, into `into` when it has the same arrays.
  static std::shared_ptr<platform::MLState> copyModelState(const platform::MLState& state,
                                                           std::shared_ptr<platform::MLState> into);

  // Decode paths.
  StepModels stepModels() const;
  FrameSteps frameSteps(const platform::MLMultiArray& encoded, const platform::MLMultiArray* encoderProj,
                        std::int64_t t);
  void decodeFrames(ChunkDecoding& chunk, const platform::MLMultiArray& encoded,
                    const platform::MLMultiArray* encoderProj, std::int64_t frames);
  StepResult decodeStep(const ChunkDecoding& chunk, const FrameSteps& frame, bool reuseTokenInputs, StepMode mode);
  // "token" and "token_length" (the step buffers, refilled, unless they are not to be reused or
  // there are none) and the chunk's decoder state "h_in" and "c_in".
  static NemotronMultilingualInputs predictionNetworkInputs(const StepModels& models, const ChunkDecoding& chunk,
                                                            bool reuseTokenInputs);
  // A prediction whose outputs `first`, "h_out" and "c_out" must all be arrays, or the error
  // `message`.
  static StepOutputs predictStep(const platform::MLModel& model, const NemotronMultilingualInputs& inputs,
                                 const platform::MLPredictionOptions& options, const char* first,
                                 std::string_view message);
  // Time step 0 of "decoder_out", as the joint's "decoder" input.
  std::shared_ptr<platform::MLMultiArray> decoderStepInput(const platform::MLMultiArray& decoderOut);
  void emit(ChunkDecoding& chunk, StepResult& step, std::int64_t frame);
  // The bias observes the token; unless it is a language tag it is timed (the lock held).
  void recordTokenTiming(std::int64_t tokenId, std::int64_t frameInChunk, const NemotronMultilingualTokenizer* tokenizer);
  void runSpeculativeBlankDecodeV2(const platform::MLMultiArray& encoded, const platform::MLMultiArray& encoderProj,
                                   std::int64_t numEncoderFrames, const std::shared_ptr<platform::MLModel>& decoder,
                                   const std::shared_ptr<platform::MLModel>& jointBatched, ChunkDecoding& chunk);
  void drainFrame(ChunkDecoding& chunk, const platform::MLMultiArray& encoded, const platform::MLMultiArray* encoderProj,
                  std::int64_t frame);
  // The plain choice among `count` scores, or the bias's pick (traced when it differs).
  template <class Score>
  std::int64_t applyVocabularyBias(std::int64_t plain, std::int64_t count, const Score& score) {
    std::int64_t picked = plain;
    {
      std::lock_guard guard(lock_);
      if (vocabularyBias_) picked = vocabularyBias_->pick(plain, count, score);
    }
    if (picked != plain) traceBiasFlip(plain, picked, score(plain), score(picked));
    return picked;
  }

  // A loadable compiled bundle of the folder; `temporary` when it had to be compiled and
  // could not be kept beside its package.
  struct LocatedBundle {
    std::filesystem::path path;
    bool temporary = false;
  };
  LocatedBundle locateModelBundle(const std::filesystem::path& folder, const std::string& compiled,
                                  const std::string& uncompiled) const;
  // Loads a located bundle of a role, refusing a model whose frames do not fit the step
  // buffers; a temporary compiled bundle is removed once loaded (or not).
  static std::shared_ptr<platform::MLModel> loadLocated(const Runtime& runtime, const LocatedBundle& bundle, Role role,
                                                        const platform::MLModelConfiguration& configuration,
                                                        std::int64_t encoderDim);
  // Locates and loads one model with the compute units of its role.
  std::shared_ptr<platform::MLModel> loadModel(const std::filesystem::path& folder, Role role) const;
  // The same when the folder holds the model; nothing when it does not.
  std::shared_ptr<platform::MLModel> loadIfPresent(const std::filesystem::path& folder, Role role) const;
  platform::MLModelConfiguration configurationFor(Role role) const;
  void releasePreviousExport();
  // The window K that the batched joint's "encoder_proj" declares ([1, K, 640], K >= 1).
  static std::optional<std::int64_t> declaredSpeculativeWindow(const platform::MLModel* batched);
  // Takes the loaded batched joint's window, when it declares one, and returns it.
  std::optional<std::int64_t> adoptSpeculativeWindow();
  void readSpeculativeWindow();
  void reportSpeculativeDecoding() const;
  // One set of prediction options per loaded model, with output buffers of this manager's own.
  void makeAllPredictionOptions();
  void makeStepBuffers();
  void applyForcedPrefixIfNeeded();
  void applyForcedPrefixLoggingFailure();
  void rebuildVocabularyBias();
  // Fetches "decoder_joint" for biasing; kept only while the bias generation is `generation`.
  void loadLogitsStepDecoderForVocabulary(std::uint64_t generation);
  void warmupModels();

  const AppLogger logger_;
  const Runtime runtime_;
  const AudioConverter audioConverter_;
  platform::OperationGate streamGate_;  // process and finish, one at a time
  mutable std::condition_variable rescueEnded_;  // a second pass let go of the stream

  mutable std::mutex lock_;
  platform::MLModelConfiguration mlConfiguration_;
  NemotronMultilingualStreamingConfig config_;
  std::optional<std::filesystem::path> modelDirectory_;
  std::optional<NemotronMelExtractor> melExtractor_;
  std::optional<NemotronMelExtractor> prefetchMelExtractor_;
  NemotronMultilingualModels models_;
  // Shared, so that a decode step takes them without copying their output arrays' map.
  std::array<std::shared_ptr<const platform::MLPredictionOptions>, 7> predictionOptions_;
  std::int64_t jointNoEncProjBatchedK_;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
  StreamState state_;
  StepBuffers steps_;
  RescueState rescue_;
  std::thread::id rescueThread_;  // the thread of the running second pass
  Statistics counters_;  // its two rescue counts live in rescue_
  std::shared_ptr<platform::MLState> encoderStateSpare_;  // the checkpoint's copy of a stateful encoder
  std::shared_ptr<platform::MLMultiArray> decoderStepBuf_;  // the joint's "decoder" input, reused
  std::uint64_t generation_ = 0;  // counts resets: a chunk of an earlier stream keeps nothing
  std::int64_t absoluteFrameBase_ = 0;  // encoder frames (80 ms) before the current chunk
  std::int64_t processedChunks_ = 0;
  std::int64_t vadConsecutiveLowChunks_ = 0;
  std::vector<float> audioBuffer_;  // 16 kHz samples received and not yet dropped
  std::int64_t audioBufferOffset_ = 0;  // where the next chunk starts in audioBuffer_
  std::vector<std::int64_t> accumulatedTokenIds_;  // since the last finish, language tags included
  std::vector<TokenTiming> accumulatedTokenTimings_;
  std::optional<std::string> firstDetectedLanguage_;
  std::int64_t lastFinishTokenCount_ = 0;
  std::optional<std::string> lastFinishDetectedLanguage_;
  std::int64_t lastFinishProcessedChunks_ = 0;
  std::vector<TokenTiming> lastFinishTokenTimings_;

  // Session settings.
  bool appendTerminalPunctuation_ = false;
  std::int32_t currentPromptId_;
  std::optional<std::string> currentLanguageCode_;
  bool useForcedPrefix_ = false;
  PartialCallback partialCallback_;
  std::vector<CustomVocabularyTerm> vocabularyTerms_;
  std::shared_ptr<NemotronVocabularyBias> vocabularyBias_;
  // Counts the changes of what a bias is built from (the terms, the tokenizer of a load): a
  // rebuild stores its bias only when nothing changed while it built, so the bias always
  // matches the terms.
  std::uint64_t vocabularyGeneration_ = 0;
};

}  // namespace quenvox
