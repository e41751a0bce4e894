/*
 * Runs one Nano synthesis. synthesize tokenizes the normalised text, runs the prefill once on the
 * rows buildPrefillEmbeds lays out, and seeds the decode model's state with the prefill's key and
 * value caches. It then alternates sample and a one-row decode step until the stop token, the step
 * limit or the capacity's budget ends generation. The kept speech tokens plus the silence tail
 * pass through flowStage's flow and vocoder models. One SplitMix64 built from the seed serves
 * sampling, flow and vocoder in that order, so equal inputs and seeds give equal draws.
 */
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxConfig.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacityInfo.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"

namespace quenvox {

namespace features = ChatterboxFeatures;
namespace nano = ChatterboxNanoConstants;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

using NanoClock = std::chrono::steady_clock;

double nanoSecondsSince(NanoClock::time_point start) {
  return std::chrono::duration<double>(NanoClock::now() - start).count();
}

}  // namespace

ChatterboxNanoSynthesizer::ChatterboxNanoSynthesizer(std::shared_ptr<const ChatterboxNanoModels> models)
    : models_(std::move(models)) {}

// Example with 34 conditioning rows and 10 text ids: rows 0..33 hold the conditioning, 34..43 the
// text and 44 the speech start. That makes the L of 45 that synthesize passes as the input length.
std::shared_ptr<MLMultiArray> ChatterboxNanoSynthesizer::buildPrefillEmbeds(std::span<const std::int64_t> textIds) const {
  const auto& config = models_->config;
  const auto& tables = *models_->tables;
  const std::int64_t hidden = config.hiddenSize;
  auto embeds = MLMultiArray::make({1, config.prefillLength, hidden}, MLMultiArrayDataType::float32);
  // The loader checked every table and the conditioning to be `hidden` wide, and the
  // synthesizer that the rows fit the window.
  float* out = static_cast<float*>(embeds->dataPointer());
  out = std::copy(models_->voice->condEmb.values.begin(), models_->voice->condEmb.values.end(), out);
  // Text ids index textEmb directly; the tokenizer's validate kept every id below textEmb.rows.
  for (const auto id : textIds) out = std::copy_n(tables.textEmb.row(id), hidden, out);
  std::copy_n(tables.speechEmb.row(nano::startSpeechToken), hidden, out);
  return embeds;
}

void ChatterboxNanoSynthesizer::fillStepEmbeds(MLMultiArray& embeds, int token) const {
  // Writes in place into the array stepInputs was built from, so synthesize does not build a new
  // input dictionary for each step.
  std::copy_n(models_->tables->speechEmb.row(token), models_->config.hiddenSize, static_cast<float*>(embeds.dataPointer()));
}

// Only the two bucket sizes depend on the capacity; every other size comes from the config.
ChatterboxFlowStage ChatterboxNanoSynthesizer::flowStage() const {
  const auto& config = models_->config;
  return {*models_->flow, *models_->vocoder, *models_->voice,
          {.flowTokenBucket = ChatterboxNanoOutputCapacityInfo::flowTokenBucket(models_->capacity),
           .melFrameBucket = ChatterboxNanoOutputCapacityInfo::melFrameBucket(models_->capacity),
           .melChannels = config.melChannels,
           .speakerEmbeddingSize = config.speakerEmbeddingSize,
           .hiftHarmonics = config.hiftHarmonics,
           .samplesPerMelFrame = config.samplesPerMelFrame}};
}

void ChatterboxNanoSynthesizer::readLogits(const MLMultiArray& array, std::vector<float>& logits) const {
  ChatterboxMLSupport::floatBuffer(array, logits);
  // Every sampled index becomes a speech-table row and the next step's input.
  const auto vocabulary = static_cast<std::size_t>(models_->config.outputVocabSize);
  // Requiring exactly outputVocabSize values keeps sampled indices below it. validate made
  // speechEmb at least that tall, so fillStepEmbeds stays inside the table.
  if (logits.size() != vocabulary) {
    throw ChatterboxError::processingFailed(fmt::format("logits hold {} values, expected {}", logits.size(), vocabulary));
  }
}

ChatterboxNanoSynthesizer::Result ChatterboxNanoSynthesizer::synthesize(std::string_view text, float temperature,
                                                                        int topK, float topP, float repetitionPenalty,
                                                                        std::uint64_t seed) const {
  const auto& config = models_->config;
  const auto& voice = *models_->voice;

  const auto textIds = models_->tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
  const auto n = static_cast<std::int64_t>(textIds.size());
  const std::int64_t condRows = voice.condEmb.rows;
  // Example: a prefillLength of 100 with 40 conditioning rows allows 59 text ids, and 60 ids throw
  // with that limit of 59.
  if (condRows + n + 1 > config.prefillLength) {
    throw ChatterboxError::textTooLong(n, config.prefillLength - 1 - condRows);
  }
  // L counts the conditioning, text and speech-start rows, and it is also the first decode
  // position.
  const int L = static_cast<int>(condRows + n + 1);

  Result result;
  const platform::MLDictionaryFeatureProvider prefillInputs(
      {{features::inputsEmbeds, platform::MLFeatureValue(buildPrefillEmbeds(textIds))},
       {features::inputLen, platform::MLFeatureValue(ChatterboxMLSupport::int32Scalar(L))}});
  const auto prefillStart = NanoClock::now();
  const auto prefillOutputs = models_->prefill->prediction(prefillInputs);
  const auto prefillLogits = ChatterboxMLSupport::arrayOutput(*prefillOutputs, features::logits);
  const auto kvK = ChatterboxMLSupport::arrayOutput(*prefillOutputs, features::kvK);
  const auto kvV = ChatterboxMLSupport::arrayOutput(*prefillOutputs, features::kvV);
  if (!prefillLogits || !kvK || !kvV) throw ChatterboxError::processingFailed("prefill outputs missing");
  result.prefillSeconds = nanoSecondsSince(prefillStart);

  const auto state = models_->decode->makeState();
  // The decode state starts from the prefill's caches, so step k continues the same sequence at
  // position L + k.
  ChatterboxMLSupport::seedState(*state, *kvK, *kvV, config.layerCount, config.layerElements());

  SplitMix64 rng(seed);
  // Example: maxContext 200, L 45 and maxNewTokens 1000 allow at most 154 samples. When L leaves
  // no context, the limit is still 1.
  const int maxNew = std::max(1, std::min(config.maxContext - 1 - L, config.maxNewTokens));
  // Room for the voice's prompt and the silence tail in the flow model's token slots.
  const std::int64_t budget = ChatterboxNanoOutputCapacityInfo::generationBudget(
      models_->capacity, static_cast<std::int64_t>(voice.promptTokens.size()));
  const auto decodeStart = NanoClock::now();

  std::vector<float> logits;
  readLogits(*prefillLogits, logits);
  auto stepEmbeds = MLMultiArray::make({1, 1, config.hiddenSize}, MLMultiArrayDataType::float32);
  auto curLen = ChatterboxMLSupport::int32Scalar(0);
  const platform::MLDictionaryFeatureProvider stepInputs({{features::inputsEmbeds, platform::MLFeatureValue(stepEmbeds)},
                                                         {features::curLen, platform::MLFeatureValue(curLen)}});

  // Only the first sampling sees the start token; later ones penalise what was sampled.
  const std::int32_t start = nano::startSpeechToken;
  std::vector<std::int32_t> sampled;
  sampled.reserve(static_cast<std::size_t>(maxNew));
  std::vector<std::int32_t> speechTokens;
  // The first token comes from the prefill's logits, so no decode step runs before it.
  int token = sample(logits, std::span(&start, 1), temperature, topK, topP, repetitionPenalty, rng);
  sampled.push_back(token);
  // Each pass feeds the last sampled token back. The stop token ends the loop before any decode,
  // and ids at or above speechVocabSize are fed back but not kept as speech. The budget check
  // comes before the decode, so an overlong generation throws without another model call.
  for (int k = 0;; ++k) {
    if (token == nano::stopSpeechToken) break;
    if (token < nano::speechVocabSize) speechTokens.push_back(token);
    // Example: with a budget of 847, the 848th kept speech token throws.
    if (static_cast<std::int64_t>(speechTokens.size()) > budget) {
      throw ChatterboxError::generationTooLong(static_cast<std::int64_t>(speechTokens.size()), budget);
    }
    fillStepEmbeds(*stepEmbeds, token);
    *static_cast<std::int32_t*>(curLen->dataPointer()) = L + k;
    const auto outputs = models_->decode->prediction(stepInputs, *state);
    const auto stepLogits = ChatterboxMLSupport::arrayOutput(*outputs, features::logits);
    if (!stepLogits) throw ChatterboxError::processingFailed("decode outputs missing");
    readLogits(*stepLogits, logits);
    // The loop stops after maxNew samples, the first included, so sampled never grows past its
    // reserved size.
    if (k + 1 == maxNew) break;
    token = sample(logits, sampled, temperature, topK, topP, repetitionPenalty, rng);
    sampled.push_back(token);
  }
  result.decodeSteps = static_cast<int>(sampled.size());
  result.decodeSeconds = nanoSecondsSince(decodeStart);

  // Empty, for instance, when the very first sample is the stop token.
  if (speechTokens.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
  speechTokens.insert(speechTokens.end(), nano::silenceTokenCount, nano::silenceToken);
  result.speechTokenCount = static_cast<int>(speechTokens.size());

  const auto stage = flowStage();
  const auto flowStart = NanoClock::now();
  const auto mel = stage.runFlow(speechTokens, rng);
  result.flowSeconds = nanoSecondsSince(flowStart);
  const auto vocoderStart = NanoClock::now();
  // Two mel frames per speech token, the silence tail included; this is the same ratio validate
  // requires of the voice's prompt features.
  result.samples = stage.runVocoder(*mel, 2 * result.speechTokenCount, rng);
  result.vocoderSeconds = nanoSecondsSince(vocoderStart);
  return result;
}

}  // namespace quenvox
