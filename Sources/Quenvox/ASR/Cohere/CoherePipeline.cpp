/*
 * Runs speech-to-text with a cache-external encoder-decoder model. loadModels gathers both
 * compiled bundles and the vocabulary. Each pass turns audio into mel features, fits them to the
 * encoder's fixed frame count, runs the encoder once and hands its hidden states to the greedy
 * decoder. transcribe makes one pass and converts its tokens to text. transcribeLong does the same
 * for short audio, and for longer audio runs one pass per overlapping window, merges each window's
 * tokens into a running sequence and converts the text once at the end.
 */
#include "Quenvox/ASR/Cohere/CoherePipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "Platform/Files/FileContents.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/ASR/Cohere/CohereAsrError.hpp"
#include "Quenvox/ASR/EncoderDecoder/AudioWindowPlan.hpp"
#include "Quenvox/ASR/EncoderDecoder/TokenStreamMerge.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

namespace fs = std::filesystem;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Names = CohereAsrConfig::Names;

namespace {

// One logger for every call, created on first use.
const AppLogger& logger() {
  static const AppLogger shared("CoherePipeline");
  return shared;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Passed to mergeTokenStreams at each window join in transcribeLong.
constexpr std::int64_t mergeWindowTokens = 32;
constexpr std::int64_t mergeMinMatch = 4;

}  // namespace

// Any variant other than v2 gets the v1 file name, and caseName follows the same rule.
std::string_view CoherePipeline::compiledFileName(DecoderVariant variant) {
  return variant == DecoderVariant::v2 ? "cohere_decoder_cache_external_v2.mlmodelc"
                                       : "cohere_decoder_cache_external.mlmodelc";
}

bool CoherePipeline::usesStaticSelfMask(DecoderVariant variant) { return variant == DecoderVariant::v2; }

std::string_view CoherePipeline::caseName(DecoderVariant variant) { return variant == DecoderVariant::v2 ? "v2" : "v1"; }

// A null extractor is reported as 0 bands. More bands than numMelBins pass, because runEncoder
// copies only the first numMelBins rows.
CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel) : melExtractor_(std::move(mel)) {
  if (!melExtractor_ || melExtractor_->config().nMels < CohereAsrConfig::numMelBins) {
    const std::int64_t bands = melExtractor_ ? melExtractor_->config().nMels : 0;
    throw CohereAsrError::invalidInput("the mel extractor yields " + std::to_string(bands) +
                                       " bands; the encoder takes " + std::to_string(CohereAsrConfig::numMelBins));
  }
}

CoherePipeline::LoadedModels CoherePipeline::loadModels(const fs::path& encoderDir, const fs::path& decoderDir,
                                                        const fs::path& vocabDir, DecoderVariant decoderVariant,
                                                        platform::MLComputeUnits computeUnits) {
  platform::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  const fs::path encoderPath = encoderDir / "cohere_encoder.mlmodelc";
  const fs::path decoderPath = decoderDir / std::string(compiledFileName(decoderVariant));
  // With the error_code overload a failed existence check does not throw; it reads as missing and
  // ends in modelNotFound.
  std::error_code error;
  // Checked before either model loads, so a wrong variant fails fast; the encoder path gets no
  // such check, and any failure there comes from MLModel::load.
  if (!fs::exists(decoderPath, error)) {
    throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() + " (variant: " +
                                        std::string(caseName(decoderVariant)) + ").");
  }
  LoadedModels models;
  models.decoderVariant = decoderVariant;
  logger().info("Loading encoder from " + encoderPath.string());
  models.encoder = platform::MLModel::load(encoderPath, configuration);
  logger().info("Loading decoder from " + decoderPath.string());
  models.decoder = platform::MLModel::load(decoderPath, configuration);
  // decodeCacheExternal feeds caches in by this name, so the decoder must declare it; both models
  // are already loaded when this throws.
  if (!models.decoder->modelDescription().inputDescriptionsByName.contains(Names::firstKeyCache)) {
    throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                         " is not cache-external (missing k_cache_0).");
  }
  // Loaded last, so vocabulary errors come only after both models have loaded.
  models.vocabulary = loadVocabulary(vocabDir);
  return models;
}

// Converts valid mel frames to encoder frames by the ratio encoderFrames / melFrames, in double so
// the product cannot overflow, e.g. featureLength 100, encoderFrames 438 and melFrames 3500 give
// ceil(12.51) = 13. The floor of 1 leaves at least one encoder position unmasked, even for
// featureLength 0.
std::int64_t CoherePipeline::encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen,
                                                std::int64_t melFrames, std::int64_t encoderFrames) {
  const double scaled = std::ceil(static_cast<double>(featureLength) * static_cast<double>(encoderFrames) /
                                  static_cast<double>(melFrames));
  const double capped = std::min(scaled, static_cast<double>(encoderSeqLen));
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(capped));
}

std::pair<std::shared_ptr<MLMultiArray>, std::int64_t> CoherePipeline::runEncoder(
    const std::vector<std::vector<float>>& paddedMel, std::int64_t featureLength, const platform::MLModel& encoder) {
  // paddedMel needs at least numMelBins rows of at least encoderMelFrames values; the
  // constructor's band check and padOrTruncate in pass provide both.
  constexpr std::int64_t bands = CohereAsrConfig::numMelBins;
  constexpr std::int64_t frames = CohereAsrConfig::encoderMelFrames;
  auto features = MLMultiArray::make({1, bands, frames}, MLMultiArrayDataType::float32);
  auto* destination = static_cast<float*>(features->dataPointer());
  for (std::int64_t m = 0; m < bands; ++m) {
    const auto& row = paddedMel[static_cast<std::size_t>(m)];
    std::memcpy(destination + m * frames, row.data(), sizeof(float) * static_cast<std::size_t>(frames));
  }
  auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  // featureLength fits int32, as padOrTruncate caps it at encoderMelFrames.
  static_cast<std::int32_t*>(length->dataPointer())[0] = static_cast<std::int32_t>(featureLength);

  const platform::MLDictionaryFeatureProvider input({{Names::inputFeatures, MLFeatureValue(features)},
                                                     {Names::featureLength, MLFeatureValue(length)}});
  const auto output = encoder.prediction(input);
  const auto hidden = output->featureValue(Names::hiddenStates);
  auto states = hidden ? hidden->multiArrayValue() : nullptr;
  if (!states) throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
  // Axis 1 is the sequence length S; it caps the valid count and later sizes the decoder's
  // cross-attention mask.
  if (states->shape().size() < 2 || states->shape()[1] < 1) {
    throw CohereAsrError::encodingFailed("Encoder output 'hidden_states' has shape " +
                                         platform::describeShape(states->shape()) + ", expected (1, S, ...)");
  }
  const std::int64_t sequence = states->shape()[1];
  return {states, encoderValidFrames(featureLength, sequence, frames, CohereAsrConfig::encoderFrames)};
}

CoherePipeline::Vocabulary CoherePipeline::loadVocabulary(const std::filesystem::path& vocabDir) {
  // The read is capped at tokenVocabularyFileMaxBytes before any parsing.
  Vocabulary vocabulary =
      parseVocabulary(platform::FileContents::readOrThrow(vocabDir / "vocab.json", tokenVocabularyFileMaxBytes));
  logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
  return vocabulary;
}

CoherePipeline::PassResult CoherePipeline::pass(const std::vector<float>& audio, const LoadedModels& models,
                                                CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                                                float repetitionPenalty, std::int64_t noRepeatNgram) const {
  // Frames past encoderMelFrames are cut off, so one pass sees only the start of longer audio.
  auto features = melExtractor_->compute(audio);
  auto [mel, featureLength] = CohereMelSpectrogram::padOrTruncate(std::move(features.mel), features.validFrames,
                                                                  CohereAsrConfig::encoderMelFrames);
  // featureLength is 0 when the audio is shorter than one hop.
  if (featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");

  PassResult result;
  const auto encoderStart = std::chrono::steady_clock::now();
  const auto [hidden, validFrames] = runEncoder(mel, featureLength, *models.encoder);
  result.encoderSeconds = secondsSince(encoderStart);

  const auto decoderStart = std::chrono::steady_clock::now();
  // usesStaticSelfMask picks the mask shape that matches the loaded decoder file.
  result.tokens = decodeCacheExternal(hidden, validFrames, language, maxNewTokens, repetitionPenalty, noRepeatNgram,
                                      *models.decoder, usesStaticSelfMask(models.decoderVariant));
  result.decoderSeconds = secondsSince(decoderStart);
  return result;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(const std::vector<float>& audio,
                                                               const LoadedModels& models,
                                                               CohereAsrConfig::Language language,
                                                               std::int64_t maxNewTokens, float repetitionPenalty,
                                                               std::int64_t noRepeatNgram) const {
  const auto start = std::chrono::steady_clock::now();
  PassResult one = pass(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
  TranscriptionResult result;
  // Text is built from one.tokens before they move into tokenIds; in the other order it would read
  // a moved-from vector.
  result.text = convertTokensToText(one.tokens, models.vocabulary);
  result.tokenIds = std::move(one.tokens);
  result.encoderSeconds = one.encoderSeconds;
  result.decoderSeconds = one.decoderSeconds;
  // Also covers feature extraction and text conversion, so it is at least the encoder and decoder
  // times combined.
  result.totalSeconds = secondsSince(start);
  return result;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(const std::vector<float>& audio,
                                                                   const LoadedModels& models,
                                                                   CohereAsrConfig::Language language,
                                                                   std::int64_t maxNewTokens, float repetitionPenalty,
                                                                   std::int64_t noRepeatNgram) const {
  const auto total = static_cast<std::int64_t>(audio.size());
  // Audio up to maxSamples takes the single-pass path.
  if (total <= CohereAsrConfig::maxSamples) {
    return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
  }
  const auto start = std::chrono::steady_clock::now();
  TranscriptionResult result;
  for (const AudioWindow& window :
       audioWindows(total, CohereAsrConfig::maxSamples, CohereAsrConfig::chunkHopSamples)) {
    const std::vector<float> samples(audio.begin() + window.start, audio.begin() + window.end);
    PassResult one = pass(samples, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    result.tokenIds = mergeTokenStreams(result.tokenIds, one.tokens, mergeWindowTokens, mergeMinMatch);
    result.encoderSeconds += one.encoderSeconds;
    result.decoderSeconds += one.decoderSeconds;
  }
  // Text is converted once, from the merged ids, not per window.
  result.text = convertTokensToText(result.tokenIds, models.vocabulary);
  result.totalSeconds = secondsSince(start);
  return result;
}

}  // namespace quenvox
