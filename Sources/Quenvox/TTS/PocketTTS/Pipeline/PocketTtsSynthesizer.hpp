#pragma once

// The PocketTTS synthesis steps, as static functions without state: text normalisation and
// chunking, the attention cache with its prefill and the flow-LM step, flow decoding, Mimi
// decoding, and the one-shot driver that joins them chunk by chunk. Each synthesis owns its
// cache, Mimi state and generator; the models and constants are the store's, shared read-only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/SeededRNG.hpp"

namespace quenvox::pockettts {

class PocketTtsModelStore;
class PocketTtsFrameStream;

class PocketTtsSynthesizer {
 public:
  using Array = std::shared_ptr<platform::MLMultiArray>;
  using Inputs = std::map<std::string, platform::MLFeatureValue>;

  // ---- Text ----

  struct TextChunk {
    std::string text;  // as cut from the cleaned input, not normalised
    bool isMidSentence = false;
    bool operator==(const TextChunk&) const = default;
  };

  struct NormalizedText {
    std::string text;
    std::int64_t framesAfterEos = 1;
    bool operator==(const NormalizedText&) const = default;
  };

  static const std::vector<std::string>& abbreviations();
  static const std::vector<std::string>& frenchAbbreviations();

  static NormalizedText normalizeText(const std::string& text, bool isMidSentence, PocketTtsLanguage language);
  static std::vector<std::string> splitSentences(const std::string& text, PocketTtsLanguage language);
  static std::vector<std::string> splitAtClauseBoundaries(const std::string& text);
  static std::vector<std::string> splitAtWordBoundaries(const std::string& text, const SentencePieceTokenizer& tokenizer,
                                                        std::int64_t maxTokens,
                                                        std::optional<std::int64_t> voiceCachePosition,
                                                        PocketTtsLanguage language);
  static std::vector<std::string> splitOversizedSentence(const std::string& sentence,
                                                         const SentencePieceTokenizer& tokenizer,
                                                         std::int64_t maxTokens,
                                                         std::optional<std::int64_t> voiceCachePosition,
                                                         PocketTtsLanguage language);
  static std::vector<TextChunk> chunkTextWithMetadata(const std::string& text, const SentencePieceTokenizer& tokenizer,
                                                      std::int64_t maxTokens,
                                                      std::optional<std::int64_t> preferredMaxTokens,
                                                      std::optional<std::int64_t> voiceCachePosition,
                                                      PocketTtsLanguage language);
  static std::int64_t voiceCachePosition(const PocketTtsVoiceData& voice);
  static std::int64_t effectiveMaxTokensPerChunk(std::int64_t requested, std::int64_t voiceCachePosition);
  static std::int64_t estimateRequiredCacheFrames(const std::string& text);
  static std::int64_t estimateMaxFrames(const std::string& text);
  static std::vector<std::vector<float>> embedTokens(const std::vector<int>& ids, const PocketTtsConstantsBundle& constants);

  // ---- Attention cache, prefill and flow-LM step ----

  // Split layout: keys and values per layer as [1, 512, 16, 64] arrays; joined layout: one
  // [2, 1, 512, 16, 64] array per layer. Copying the record shares the arrays.
  struct KVCacheState {
    std::vector<Array> caches;
    std::optional<std::vector<Array>> vCaches;
    std::vector<Array> positions;  // [1] each, the positions written so far
  };

  struct FlowLMStepResult {
    Array transformerOut;
    float eosLogit = 0;
  };

  static KVCacheState emptyKVCacheState(std::int64_t layers, bool splitKV);
  static KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers,
                                               bool splitKV);
  // The only byte copy of caches: one block per array.
  static KVCacheState cloneKVCacheState(const KVCacheState& state);
  static std::int64_t kvCachePosition(const KVCacheState& state);
  static void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions);
  static Array createConditioningToken(const std::vector<float>& values, std::int64_t offset, std::int64_t dim);
  static void addCacheInputs(Inputs& inputs, const KVCacheState& state, std::int64_t layers);
  static void extractCacheOutputs(const platform::MLFeatureProvider& outputs, KVCacheState& state,
                                  const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel);
  static void runCondPrefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                             const platform::MLModel& model, const PocketTtsLayerKeys& layerKeys);
  // The text after the voice: one batched call when a prefill model and its keys are given and
  // asked for, otherwise one conditioning step per embedding. No embeddings, no call.
  static void prefillText(const std::vector<std::vector<float>>& textEmbeddings, KVCacheState& state,
                          const platform::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                          const platform::MLModel* prefillModel,
                          const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);
  static KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData,
                                     const std::vector<std::vector<float>>& textEmbeddings,
                                     const std::optional<std::vector<float>>& bosBeforeVoice,
                                     const platform::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                                     const platform::MLModel* prefillModel,
                                     const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);
  static FlowLMStepResult runFlowLMStep(const Array& sequence, const Array& bosEmb, KVCacheState& state,
                                        const platform::MLModel& model, const PocketTtsLayerKeys& layerKeys);
  static Array createBosEmbedding(const std::vector<float>& bosEmbedding);
  static Array createSequenceFromLatent(const std::vector<float>& latent);
  static Array createNaNSequence();

  // ---- Flow decoding ----

  static std::vector<float> flowDecode(const Array& transformerOut, float temperature, const platform::MLModel& model,
                                       SeededRNG& rng);
  static Array reshapeToFlat(const platform::MLMultiArray& array, std::int64_t dim);

  // ---- Mimi decoding ----

  struct MimiState {
    std::map<std::string, Array> tensors;
  };

  static MimiState loadMimiInitialState(const std::filesystem::path& languageRoot, const PocketTtsMimiKeys& mimiKeys);
  static std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                           const platform::MLModel& model, const PocketTtsMimiKeys& mimiKeys);
  // The first `count` values as floats, widening half precision; refuses a shorter array.
  static std::vector<float> readFloatArray(const platform::MLMultiArray& array, std::int64_t count);

  // ---- One-shot synthesis ----

  struct AudioFrame {
    std::vector<float> samples;
    std::int64_t frameIndex = 0;
    std::int64_t chunkIndex = 0;
    std::int64_t chunkCount = 0;
    std::optional<std::int64_t> utteranceIndex;
    bool operator==(const AudioFrame&) const = default;
  };

  struct SynthesisResult {
    std::vector<std::uint8_t> audio;  // 16-bit WAV at 24 kHz, peak-normalised
    std::vector<float> samples;       // not normalised
    std::int64_t frameCount = 0;
    std::optional<std::int64_t> eosStep;
  };

  struct SynthesisOptions {
    float temperature = 0.7f;
    std::optional<std::uint64_t> seed{};
    bool deEss = true;
    std::int64_t maxTokensPerChunk = 512;
    PocketTtsLanguage language = PocketTtsLanguage::english;
  };

  // The given seed, or 64 bits from the system's random source.
  static std::uint64_t resolveSeed(std::optional<std::uint64_t> seed);

  using FrameHandler = std::function<void(const AudioFrame&)>;

  // Runs the setup and the chunk procedure, handing each frame on as it is decoded. A
  // cancelled token ends the run quietly before the next step or chunk.
  static void generateFrames(PocketTtsModelStore& store, const std::string& text, const PocketTtsVoiceData& voiceData,
                             const SynthesisOptions& options, const FrameHandler& onFrame,
                             const platform::CancellationToken& token = {});
  // The setup runs here and throws; then the frames are decoded on a thread of the stream's own
  // into its unbounded buffer, de-essing and encoding nothing. Stopping the stream on the
  // consumer's side cancels generation at its next check; a frame finished after that is
  // dropped. A failing step ends the stream with its error after the earlier frames.
  static std::shared_ptr<PocketTtsFrameStream> synthesizeStreaming(PocketTtsModelStore& store, const std::string& text,
                                                                  const std::string& voice,
                                                                  const SynthesisOptions& options);
  static std::shared_ptr<PocketTtsFrameStream> synthesizeStreaming(PocketTtsModelStore& store, const std::string& text,
                                                                  const PocketTtsVoiceData& voiceData,
                                                                  const SynthesisOptions& options);
  // Collects every frame, de-esses on request and encodes the WAV. A cancellation throws
  // platform::CancellationError rather than returning truncated audio.
  static SynthesisResult synthesize(PocketTtsModelStore& store, const std::string& text, const std::string& voice,
                                    const SynthesisOptions& options, const platform::CancellationToken& token = {});
  static SynthesisResult synthesize(PocketTtsModelStore& store, const std::string& text,
                                    const PocketTtsVoiceData& voiceData, const SynthesisOptions& options,
                                    const platform::CancellationToken& token = {});

 private:
  struct Generation;
  static std::shared_ptr<Generation> prepare(PocketTtsModelStore& store, const std::string& text,
                                             const PocketTtsVoiceData& voiceData, const SynthesisOptions& options);
  static void run(Generation& generation, const FrameHandler& onFrame, const platform::CancellationToken& token);
};

}  // namespace quenvox::pockettts
