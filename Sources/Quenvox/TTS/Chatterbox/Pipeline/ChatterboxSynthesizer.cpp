/*
 * Turns text into samples through a guided autoregressive decode. synthesize tokenizes the text
 * and builds a two-row prefill: a conditional row with text tokens and an unconditional row with
 * positions only. It seeds the decode model's key/value state from that prefill, then samples one
 * speech token per step. At each step the logits are mixed by the guidance weight, edited by the
 * alignment analyzer and sampled, and each token is fed back with its next position. The speech
 * tokens then pass through the flow stage and the vocoder, drawing on the same seeded generator.
 */
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxFlowStage.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"

namespace quenvox {

namespace features = ChatterboxFeatures;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock seconds measured on the monotonic steady clock.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// cond + w (cond - uncond) over the first row; the unconditional row always takes part.
void mixGuidance(std::span<const float> logits, int vocabulary, float cfgWeight, std::vector<float>& mixed) {
  // logits holds the conditional row, then the unconditional row, each vocabulary wide; any extra
  // values are ignored.
  if (logits.size() < 2 * static_cast<std::size_t>(vocabulary)) {
    throw ChatterboxError::processingFailed(
        fmt::format("logits hold {} values, expected 2 x {}", logits.size(), vocabulary));
  }
  mixed.resize(static_cast<std::size_t>(vocabulary));
  const float* cond = logits.data();
  const float* uncond = logits.data() + vocabulary;
  // cond 2, uncond 1 and w 0.5 give 2.5; w 0 leaves the conditional logits unchanged.
  for (int i = 0; i < vocabulary; ++i) mixed[static_cast<std::size_t>(i)] = cond[i] + cfgWeight * (cond[i] - uncond[i]);
}

}  // namespace

ChatterboxSynthesizer::ChatterboxSynthesizer(std::shared_ptr<const ChatterboxModels> models) : models_(std::move(models)) {}

std::shared_ptr<MLMultiArray> ChatterboxSynthesizer::buildPrefillEmbeds(std::span<const std::int64_t> textIds) const {
  const auto& config = models_->config;
  const auto& tables = *models_->tables;
  const auto& voice = *models_->voice;
  const std::int64_t hidden = config.hiddenSize;
  // Batch 0 is the conditional row and batch 1 the unconditional one; each fills condRows + n + 2
  // of its prefillLength rows.
  auto embeds = MLMultiArray::make({2, config.prefillLength, hidden}, MLMultiArrayDataType::float32);
  auto* values = static_cast<float*>(embeds->dataPointer());
  const std::int64_t rowStride = static_cast<std::int64_t>(config.prefillLength) * hidden;

  std::vector<float> speechStart(static_cast<std::size_t>(hidden), 0.0f);
  const auto startWidth = std::min(tables.speechEmb.cols, tables.speechPos.cols);
  // Only the narrower of the two tables' widths is summed; the rest of speechStart stays 0.
  for (std::int64_t i = 0; i < startWidth; ++i) {
    speechStart[static_cast<std::size_t>(i)] =
        tables.speechEmb.row(ChatterboxConstants::startSpeechToken)[i] + tables.speechPos.row(0)[i];
  }
  const auto textWidth = std::min(tables.textEmb.cols, tables.textPos.cols);
  for (int batch = 0; batch < 2; ++batch) {
    float* out = values + batch * rowStride;
    out = std::copy(voice.condEmb.values.begin(), voice.condEmb.values.end(), out);
    for (std::size_t j = 0; j < textIds.size(); ++j) {
      const float* position = tables.textPos.row(static_cast<std::int64_t>(j));
      const float* token = tables.textEmb.row(textIds[j]);
      // The unconditional row keeps the text's positions but drops its tokens.
      for (std::int64_t i = 0; i < textWidth; ++i) out[i] = batch == 0 ? token[i] + position[i] : position[i];
      out += hidden;
    }
    out = std::copy(speechStart.begin(), speechStart.end(), out);
    // The two closing start-of-speech rows take position 0; decode steps continue from position 1.
    std::copy(speechStart.begin(), speechStart.end(), out);
  }
  return embeds;
}

void ChatterboxSynthesizer::seedState(platform::MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV) const {
  // The config supplies the layer count and the per-layer size the state arrays must hold.
  ChatterboxMLSupport::seedState(state, kvK, kvV, models_->config.layerCount, models_->config.layerElements());
}

std::array<std::vector<float>, 2> ChatterboxSynthesizer::prefillAlignRows(const MLMultiArray& alignAttn,
                                                                          int contextLen) const {
  const auto attention = ChatterboxMLSupport::floatBuffer(alignAttn);
  const std::size_t context = static_cast<std::size_t>(models_->config.maxContext);
  const std::size_t maps = static_cast<std::size_t>(models_->config.alignmentMaps);
  // The layout is maps × 2 × context; contextLen must lie within 0 ... maxContext.
  if (attention.size() < maps * 2 * context || contextLen > models_->config.maxContext || contextLen < 0) {
    throw ChatterboxError::processingFailed(fmt::format("prefill align_attn holds {} values, expected {} x 2 x {}",
                                                        attention.size(), maps, context));
  }
  std::array<std::vector<float>, 2> rows;
  for (std::size_t row = 0; row < 2; ++row) {
    rows[row].assign(static_cast<std::size_t>(contextLen), 0.0f);
    for (std::size_t i = 0; i < rows[row].size(); ++i) {
      float sum = 0;
      for (std::size_t map = 0; map < maps; ++map) sum += attention[(map * 2 + row) * context + i];
      // Each value is the mean over the maps: 0.2, 0.4, 0.1 and 0.3 give 0.25.
      rows[row][i] = sum / static_cast<float>(maps);
    }
  }
  return rows;
}

void ChatterboxSynthesizer::fillStepEmbeds(MLMultiArray& embeds, int token, int step) const {
  const auto& tables = *models_->tables;
  auto* values = static_cast<float*>(embeds.dataPointer());
  const std::int64_t hidden = models_->config.hiddenSize;
  const float* speech = tables.speechEmb.row(token);
  // Step k uses position k + 1, since the prefill's start rows took position 0.
  const float* position = tables.speechPos.row(step + 1);
  const auto width = std::min(tables.speechEmb.cols, tables.speechPos.cols);
  // Both batch rows get the same embedding, at offsets 0 and hidden; the same array is reused on
  // every step.
  for (std::int64_t i = 0; i < width; ++i) values[i] = values[hidden + i] = speech[i] + position[i];
}

void ChatterboxSynthesizer::decodeAlignRow(std::span<const float> alignAttn, int contextLen,
                                           std::vector<float>& row) const {
  const std::size_t context = static_cast<std::size_t>(models_->config.maxContext);
  const std::size_t maps = static_cast<std::size_t>(models_->config.alignmentMaps);
  if (alignAttn.size() < maps * context || contextLen > models_->config.maxContext || contextLen < 0) {
    throw ChatterboxError::processingFailed(
        fmt::format("decode align_attn holds {} values, expected {} x {}", alignAttn.size(), maps, context));
  }
  // The layout is maps × context; as in the prefill, the first contextLen values of each map are
  // averaged.
  row.assign(static_cast<std::size_t>(contextLen), 0.0f);
  for (std::size_t i = 0; i < row.size(); ++i) {
    float sum = 0;
    for (std::size_t map = 0; map < maps; ++map) sum += alignAttn[map * context + i];
    row[i] = sum / static_cast<float>(maps);
  }
}

ChatterboxFlowStage ChatterboxSynthesizer::flowStage() const {
  // Built anew on each call from the config; it holds only references and the geometry.
  const auto& config = models_->config;
  return {*models_->flow, *models_->vocoder, *models_->voice,
          {.flowTokenBucket = config.flowTokenBucket,
           .melFrameBucket = config.melFrameBucket,
           .melChannels = config.melChannels,
           .speakerEmbeddingSize = config.speakerEmbeddingSize,
           .hiftHarmonics = config.hiftHarmonics,
           .samplesPerMelFrame = config.samplesPerMelFrame}};
}

std::shared_ptr<MLMultiArray> ChatterboxSynthesizer::runFlow(std::span<const std::int32_t> speechTokens,
                                                            SplitMix64& rng) const {
  return flowStage().runFlow(speechTokens, rng);
}

std::vector<float> ChatterboxSynthesizer::runVocoder(const MLMultiArray& mel, int melFrames, SplitMix64& rng) const {
  return flowStage().runVocoder(mel, melFrames, rng);
}

ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesize(std::string_view text, std::string_view language,
                                                                float cfgWeight, float temperature,
                                                                float repetitionPenalty, float minP, float topP,
                                                                std::uint64_t seed) const {
  const auto& config = models_->config;
  const auto& voice = *models_->voice;
  const std::string code = platform::UnicodeText::lowercased(language);
  // The code is lowercased before the lookup, so the case of language does not matter.
  if (!ChatterboxConstants::supportedLanguages().contains(code)) throw ChatterboxError::unsupportedLanguage(code);

  std::vector<std::int64_t> textIds{ChatterboxConstants::startTextToken};
  const auto encoded = models_->tokenizer->encode(ChatterboxTokenizer::puncNorm(text), code);
  textIds.insert(textIds.end(), encoded.begin(), encoded.end());
  textIds.push_back(ChatterboxConstants::stopTextToken);
  const auto n = static_cast<std::int64_t>(textIds.size());
  const std::int64_t condRows = voice.condEmb.rows;
  // The context is the conditioning rows, the text ids framed by start and stop, and two
  // start-of-speech rows: 34 rows and 100 ids give 136.
  const std::int64_t contextLength = condRows + n + 2;
  if (contextLength > config.prefillLength) {
    // The limit reported is the most text ids that fit: prefillLength − 2 − condRows.
    throw ChatterboxError::textTooLong(n, config.prefillLength - 2 - condRows);
  }
  const int L = static_cast<int>(contextLength);

  Result result;
  const auto prefillInputs = platform::MLDictionaryFeatureProvider(
      {{features::inputsEmbeds, platform::MLFeatureValue(buildPrefillEmbeds(textIds))},
       {features::inputLen, platform::MLFeatureValue(ChatterboxMLSupport::int32Scalar(L))}});
  const auto prefillStart = Clock::now();
  const auto prefillOutputs = models_->prefill->prediction(prefillInputs);
  const auto prefillLogits = ChatterboxMLSupport::arrayOutput(*prefillOutputs, features::logits);
  const auto prefillAlign = ChatterboxMLSupport::arrayOutput(*prefillOutputs, features::alignAttn);
  const auto kvK = ChatterboxMLSupport::arrayOutput(*prefillOutputs, features::kvK);
  const auto kvV = ChatterboxMLSupport::arrayOutput(*prefillOutputs, features::kvV);
  if (!prefillLogits || !prefillAlign || !kvK || !kvV) throw ChatterboxError::processingFailed("prefill outputs missing");
  // Timed from the prediction through the output lookups; the input embeddings are built before
  // the clock starts.
  result.prefillSeconds = secondsSince(prefillStart);

  const auto state = models_->decode->makeState();
  // The decode state starts from the prefill's caches, layer by layer.
  seedState(*state, *kvK, *kvV);

  // The text columns span the text ids, start and stop tokens included, right after the
  // conditioning rows.
  ChatterboxAlignmentAnalyzer analyzer(static_cast<int>(condRows), static_cast<int>(condRows + n),
                                       ChatterboxConstants::stopSpeechToken);
  // One generator serves sampling, then flow noise, then vocoder noise, so the seed fixes all
  // three.
  SplitMix64 rng(seed);
  const auto decodeStart = Clock::now();

  std::vector<float> logits;
  ChatterboxMLSupport::floatBuffer(*prefillLogits, logits);
  const auto prefillRows = prefillAlignRows(*prefillAlign, L);

  auto stepEmbeds = MLMultiArray::make({2, 1, config.hiddenSize}, MLMultiArrayDataType::float32);
  auto curLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  // Built once; each step rewrites stepEmbeds and curLen in place.
  const platform::MLDictionaryFeatureProvider stepInputs({{features::inputsEmbeds, platform::MLFeatureValue(stepEmbeds)},
                                                         {features::curLen, platform::MLFeatureValue(curLen)}});

  // Capped by maxNewTokens and by the context left after L and the next token, but never below 1:
  // maxContext 1500, L 136 and maxNewTokens 1000 give 1000.
  const int maxNew = std::max(1, std::min(config.maxNewTokens, config.maxContext - 1 - L));
  // Starts with the start-of-speech token, so the analyzer and the sampler see what was fed first.
  std::vector<std::int32_t> generated{ChatterboxConstants::startSpeechToken};
  generated.reserve(static_cast<std::size_t>(maxNew) + 1);
  std::vector<std::int32_t> speechTokens;
  std::vector<float> mixed;
  std::vector<float> alignRow;
  std::vector<float> attention;

  const auto sampleNext = [&](std::span<const std::span<const float>> rows) {
    mixGuidance(logits, config.outputVocabSize, cfgWeight, mixed);
    // generated.back() is the token these logits came from, the last one fed to the model.
    analyzer.step(mixed, rows, generated.back());
    const int token = sample(mixed, generated, temperature, repetitionPenalty, minP, topP, rng);
    generated.push_back(token);
    return token;
  };

  const std::array<std::span<const float>, 2> firstRows{prefillRows[0], prefillRows[1]};
  // The first token comes from the prefill logits and their two align rows, without a decode call.
  int token = sampleNext(firstRows);
  int sampled = 1;
  for (int k = 0;; ++k) {
    if (token == ChatterboxConstants::stopSpeechToken) break;
    // Ids at or above speechVocabSize are fed back to the model but never reach the flow.
    if (token < ChatterboxConstants::speechVocabSize) speechTokens.push_back(token);
    // Checked after the token is kept, so the last allowed token still counts.
    if (sampled == maxNew) break;
    fillStepEmbeds(*stepEmbeds, token, k);
    *static_cast<std::int32_t*>(curLen->dataPointer()) = L + k;
    const auto outputs = models_->decode->prediction(stepInputs, *state);
    const auto stepLogits = ChatterboxMLSupport::arrayOutput(*outputs, features::logits);
    const auto stepAlign = ChatterboxMLSupport::arrayOutput(*outputs, features::alignAttn);
    if (!stepLogits || !stepAlign) throw ChatterboxError::processingFailed("decode outputs missing");
    ChatterboxMLSupport::floatBuffer(*stepLogits, logits);
    ChatterboxMLSupport::floatBuffer(*stepAlign, attention);
    // After the step the context holds L + k + 1 positions, so the align row is that wide.
    decodeAlignRow(attention, L + k + 1, alignRow);
    const std::array<std::span<const float>, 1> rows{alignRow};
    token = sampleNext(rows);
    ++sampled;
  }
  // Counts every sampled token, including the one taken from the prefill.
  result.decodeSteps = sampled;
  result.decodeSeconds = secondsSince(decodeStart);

  if (speechTokens.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
  const auto promptCount = static_cast<std::int64_t>(voice.promptTokens.size());
  // Checked here so that a run that is too long fails before any flow work.
  if (promptCount + static_cast<std::int64_t>(speechTokens.size()) > config.flowTokenBucket) {
    throw ChatterboxError::generationTooLong(static_cast<std::int64_t>(speechTokens.size()),
                                             config.flowTokenBucket - promptCount);
  }
  result.speechTokenCount = static_cast<int>(speechTokens.size());

  const auto flowStart = Clock::now();
  const auto mel = runFlow(speechTokens, rng);
  result.flowSeconds = secondsSince(flowStart);
  const auto vocoderStart = Clock::now();
  // Each speech token gives two mel frames: 300 tokens ask for 600 frames.
  result.samples = runVocoder(*mel, 2 * result.speechTokenCount, rng);
  result.vocoderSeconds = secondsSince(vocoderStart);
  return result;
}

}  // namespace quenvox
