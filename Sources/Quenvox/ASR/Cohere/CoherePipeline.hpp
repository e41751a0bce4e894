#pragma once

// Transcription with the Cohere encoder-decoder model: log-mel features (CohereMelSpectrogram),
// one encoder pass on a fixed 35 s input, greedy decoding with key and value caches that the
// pipeline owns and loops back into the decoder (the bundle is cache-external), and text with
// byte-fallback pieces resolved. Long audio runs in 35 s windows 30 s apart, joined by token
// overlap. The pipeline neither downloads nor compiles: the caller names compiled bundles.
//
//   encoder "cohere_encoder.mlmodelc":
//     "input_features" f32 [1, 128, 3500], "feature_length" i32 [1] -> "hidden_states" [1, S, ...]
//   decoder (one token per run):
//     "input_id", "position_id" i32 [1, 1], "encoder_hidden_states", "cross_attention_mask"
//     [1, 1, 1, S], "attention_mask" [1, 1, 1, 108 or step + 1], "k_cache_<i>", "v_cache_<i>"
//     [1, 8, 108, 128] (i < 8) -> "logits", "k_cache_<i>_out", "v_cache_<i>_out"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/ASR/Cohere/CohereAsrConfig.hpp"
#include "Quenvox/ASR/Cohere/CohereMelSpectrogram.hpp"

namespace quenvox {

class CoherePipeline {
 public:
  enum class DecoderVariant { v2, v1 };
  using Vocabulary = std::unordered_map<std::int64_t, std::string>;

  struct LoadedModels {
    std::shared_ptr<platform::MLModel> encoder;
    std::shared_ptr<platform::MLModel> decoder;
    Vocabulary vocabulary;
    DecoderVariant decoderVariant = DecoderVariant::v2;
  };

  struct TranscriptionResult {
    std::string text;
    std::vector<std::int64_t> tokenIds;
    double encoderSeconds = 0;
    double decoderSeconds = 0;
    double totalSeconds = 0;
  };

  // "cohere_decoder_cache_external_v2.mlmodelc" (static 108-position self mask) or
  // "cohere_decoder_cache_external.mlmodelc" (a mask growing by one position per step).
  static std::string_view compiledFileName(DecoderVariant variant);
  static bool usesStaticSelfMask(DecoderVariant variant);
  static std::string_view caseName(DecoderVariant variant);

  // Throws CohereAsrError::invalidInput when the extractor yields fewer bands than the
  // encoder's 128 rows.
  explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);

  // The decoder bundle must exist (checked before anything loads) and take "k_cache_0".
  // Throws CohereAsrError (modelNotFound, decodingFailed), the runtime's load errors, the file
  // error of an unreadable vocabulary and platform::JSONError for one that is not JSON.
  static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                 const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                 platform::MLComputeUnits computeUnits);
  // "vocab.json": an object of decimal ids to pieces; keys that are not integers are skipped,
  // a value that is not text is CohereAsrError::modelNotFound("Invalid vocab.json format").
  static Vocabulary loadVocabulary(const std::filesystem::path& vocabDir);
  static Vocabulary parseVocabulary(std::string_view json);

  // One pass over at most the first 35 s.
  TranscriptionResult transcribe(const std::vector<float>& audio, const LoadedModels& models,
                                 CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                                 float repetitionPenalty, std::int64_t noRepeatNgram) const;
  // Any length: one pass up to 35 s, else overlapping windows.
  TranscriptionResult transcribeLong(const std::vector<float>& audio, const LoadedModels& models,
                                     CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                                     float repetitionPenalty, std::int64_t noRepeatNgram) const;

  // ceil(featureLength x encoderFrames / melFrames), capped at encoderSeqLen, at least 1.
  static std::int64_t encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen,
                                         std::int64_t melFrames, std::int64_t encoderFrames);
  static std::string convertTokensToText(const std::vector<std::int64_t>& tokens, const Vocabulary& vocabulary);
  // "<0xHH>" (either letter case) to its byte.
  static std::optional<std::uint8_t> parseByteFallback(std::string_view piece);

  // Decoding blocks, type-level.
  // Decoder runs: min(10 + budget, 108), never below 0 (a budget below -10 counts as -10).
  static std::int64_t decodeLimit(std::int64_t maxNewTokens);
  static std::shared_ptr<platform::MLMultiArray> buildCrossAttentionMask(std::int64_t encoderSeqLen,
                                                                         std::int64_t encoderValid,
                                                                         platform::MLMultiArrayDataType dtype);
  static std::shared_ptr<platform::MLMultiArray> buildSelfAttentionMask(std::int64_t step, bool useStatic,
                                                                        platform::MLMultiArrayDataType dtype);
  static std::vector<float> copyLogitsFloat32(const platform::MLMultiArray& array);
  static void applyRepetitionPenalty(std::vector<float>& scores, const std::vector<std::int64_t>& history,
                                     float penalty);
  static void applyNoRepeatNgram(std::vector<float>& scores, const std::vector<std::int64_t>& history,
                                 std::int64_t n);
  static void zeroFill(platform::MLMultiArray& array);
  // The element type the decoder declares for "k_cache_0", float16 when it declares none.
  static platform::MLMultiArrayDataType cacheElementType(const platform::MLModel& decoder);

 private:
  struct PassResult {
    std::vector<std::int64_t> tokens;
    double encoderSeconds = 0;
    double decoderSeconds = 0;
  };

  PassResult pass(const std::vector<float>& audio, const LoadedModels& models, CohereAsrConfig::Language language,
                  std::int64_t maxNewTokens, float repetitionPenalty, std::int64_t noRepeatNgram) const;
  static std::pair<std::shared_ptr<platform::MLMultiArray>, std::int64_t> runEncoder(
      const std::vector<std::vector<float>>& paddedMel, std::int64_t featureLength, const platform::MLModel& encoder);
  static std::vector<std::int64_t> decodeCacheExternal(const std::shared_ptr<platform::MLMultiArray>& encoderHidden,
                                                       std::int64_t encoderValidFrames,
                                                       CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                                                       float repetitionPenalty, std::int64_t noRepeatNgram,
                                                       const platform::MLModel& decoder, bool useStaticSelfMask);

  std::shared_ptr<const CohereMelSpectrogram> melExtractor_;
};

}  // namespace quenvox
