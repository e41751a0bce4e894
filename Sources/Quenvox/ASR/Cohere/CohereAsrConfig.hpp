#pragma once

// The Cohere recogniser's constants: audio and window sizes, the decoder's cache dimensions,
// the mel settings the encoder was trained with, the special token ids and the fourteen
// languages with the ten-token decoder prompt that selects each.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quenvox {

struct CohereAsrConfig {
  CohereAsrConfig() = delete;

  static constexpr std::int64_t sampleRate = 16000;
  static constexpr float maxAudioSeconds = 35;
  static constexpr std::int64_t maxSamples = 560000;  // one pass, one long-audio window
  static constexpr float chunkOverlapSeconds = 5;
  static constexpr float chunkHopSeconds() { return maxAudioSeconds - chunkOverlapSeconds; }
  static constexpr std::int64_t chunkHopSamples = 480000;  // between long-audio window starts
  static constexpr std::int64_t vocabSize = 16384;
  static constexpr std::int64_t encoderHiddenSize = 1280;
  static constexpr std::int64_t decoderHiddenSize = 1024;
  static constexpr std::int64_t numEncoderLayers = 48;
  static constexpr std::int64_t numDecoderLayers = 8;  // key and value cache pairs
  static constexpr std::int64_t numDecoderHeads = 8;   // cache dimension 1
  static constexpr std::int64_t headDim = 128;         // cache dimension 3
  static constexpr std::int64_t maxSeqLen = 108;       // cache dimension 2: prompt plus generated tokens
  static constexpr std::int64_t numMelBins = 128;
  // The encoder's fixed input: 35 s of mel frames, and the encoder frames they become.
  static constexpr std::int64_t encoderMelFrames = 3500;
  static constexpr std::int64_t encoderFrames = 438;

  // Feature names of the encoder and the cache-external decoder; the decoder's caches are
  // "k_cache_<i>" and "v_cache_<i>" in, "k_cache_<i>_out" and "v_cache_<i>_out" out.
  struct Names {
    static constexpr const char* inputFeatures = "input_features";
    static constexpr const char* featureLength = "feature_length";
    static constexpr const char* hiddenStates = "hidden_states";
    static constexpr const char* inputId = "input_id";
    static constexpr const char* positionId = "position_id";
    static constexpr const char* encoderHiddenStates = "encoder_hidden_states";
    static constexpr const char* crossAttentionMask = "cross_attention_mask";
    static constexpr const char* attentionMask = "attention_mask";
    static constexpr const char* logits = "logits";
    static constexpr const char* keyCachePrefix = "k_cache_";
    static constexpr const char* valueCachePrefix = "v_cache_";
    static constexpr const char* firstKeyCache = "k_cache_0";
  };

  struct MelSpec {
    static constexpr std::int64_t nFFT = 512;
    static constexpr std::int64_t hopLength = 160;  // 10 ms
    static constexpr std::int64_t nMels = 128;
    static constexpr float fMin = 0;
    static constexpr float fMax = 8000;
    static constexpr float preemphasis = 0.97f;
  };

  struct SpecialTokens {
    static constexpr std::int64_t unkToken = 0;
    static constexpr std::int64_t noSpeechToken = 1;
    static constexpr std::int64_t padToken = 2;
    static constexpr std::int64_t eosToken = 3;
    static constexpr std::int64_t startToken = 4;
    static constexpr std::int64_t startOfContext = 7;
    static constexpr std::int64_t emoUndefined = 16;
    static constexpr std::int64_t pnc = 5;
    static constexpr std::int64_t noitn = 9;
    static constexpr std::int64_t notimestamp = 11;
    static constexpr std::int64_t nodiarize = 13;
    static constexpr std::int64_t wordBoundary = 13764;
  };

  enum class Language {
    english,
    french,
    german,
    spanish,
    italian,
    portuguese,
    dutch,
    polish,
    greek,
    arabic,
    japanese,
    chinese,
    vietnamese,
    korean
  };
};

std::string_view rawValue(CohereAsrConfig::Language language);
std::optional<CohereAsrConfig::Language> cohereLanguageFromRawValue(std::string_view text);
std::string_view englishName(CohereAsrConfig::Language language);
std::int64_t tokenId(CohereAsrConfig::Language language);
const std::array<CohereAsrConfig::Language, 14>& allCohereLanguages();
// wordBoundary, startOfContext, startToken, emoUndefined, the language token twice, pnc,
// noitn, notimestamp, nodiarize.
std::vector<std::int64_t> promptSequence(CohereAsrConfig::Language language);

}  // namespace quenvox
