/*
 * Turns 16 kHz samples into text with the Canary models. Each window goes through the preprocessor
 * and the encoder, is transposed into decoder embeddings with a frame mask, and then runs a greedy
 * loop of decoder and projection calls that appends one argmax token per step. Long audio is cut
 * into overlapping windows, and their token streams are merged before one detokenization at the
 * end. Model outputs are fetched by name and checked, and a missing array or too small a shape
 * throws processingFailed. The public sample-based transcribe holds callLock_ for the whole run,
 * so a second call waits until the first returns.
 */
#include "Quenvox/ASR/Canary/CanaryManager.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/Text/Regex.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Canary/CanaryConfig.hpp"
#include "Quenvox/ASR/EncoderDecoder/AudioWindowPlan.hpp"
#include "Quenvox/ASR/EncoderDecoder/ModelOutputReader.hpp"
#include "Quenvox/ASR/EncoderDecoder/PieceText.hpp"
#include "Quenvox/ASR/EncoderDecoder/TokenStreamMerge.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"

namespace quenvox {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Names = CanaryConfig::Names;

namespace {

// Fixed sizes of the encoder output, its frame count and its channel count, by which the
// embeddings, the masks and the decoder state are sized.
constexpr std::int64_t frames = CanaryConfig::encoderFrames;
constexpr std::int64_t hidden = CanaryConfig::encoderHidden;

// The named output as a multi-array, or null when the output has no feature by that name; every
// caller turns null into an error or a fallback.
std::shared_ptr<MLMultiArray> outputArray(const platform::MLFeatureProvider& output, const std::string& name) {
  const auto value = output.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

// Element 0 of a length output, as an integer within the 32-bit range; nothing for an empty
// array or a value that is no number.
std::optional<std::int64_t> firstElement(const std::shared_ptr<MLMultiArray>& array) {
  if (!array || array->count() < 1) return std::nullopt;
  const double value = ModelOutputReader(array).flat(0);
  if (std::isnan(value)) return std::nullopt;
  // Clamping before the cast keeps the value inside the int32 range, so int32Scalar can hand it
  // back to a model unchanged; 3.0e9 becomes 2147483647, and -1.5 becomes -1 because the cast
  // truncates toward zero.
  return static_cast<std::int64_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

// A one-element int32 array, the form in which the models take a length; the value is narrowed
// with a plain cast.
std::shared_ptr<MLMultiArray> int32Scalar(std::int64_t value) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  static_cast<std::int32_t*>(array->dataPointer())[0] = static_cast<std::int32_t>(value);
  return array;
}

// Trims white space at both ends, line breaks excepted.
std::string trimmedSpaces(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const char32_t c = platform::UnicodeText::decode(text, next);
    if (!platform::UnicodeText::isWhitespace(c) || platform::UnicodeText::isNewline(c)) break;
    begin = next;
  }
  std::size_t end = text.size();
  // Steps back one code point at a time from the end. For "  hi\n ", the forward loop skips two
  // spaces, this loop drops the last space and stops at the line break, and the result is "hi\n".
  while (end > begin) {
    const std::size_t start = platform::UnicodeText::lastScalarStart(text.substr(0, end));
    std::size_t next = start;
    const char32_t c = platform::UnicodeText::decode(text, next);
    if (!platform::UnicodeText::isWhitespace(c) || platform::UnicodeText::isNewline(c)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {}

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
  // The English transcription prompt, copied into the int32 vector that greedyDecode writes ahead
  // of the generated tokens.
  const auto& prompt = CanaryConfig::promptEnTranscribePnc;
  return std::make_unique<CanaryManager>(CanaryModels::downloadAndLoad(precision, progressHandler),
                                         std::vector<std::int32_t>(prompt.begin(), prompt.end()));
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioURL) {
  std::vector<float> samples;
  {
    // The converter lives only in this block, so it is destroyed before the models run.
    const AudioConverter converter;
    samples = converter.resampleAudioFile(audioURL);
  }
  return transcribe(samples);
}

std::string CanaryManager::transcribe(const std::vector<float>& audio) {
  // Held for the whole call, window loop included, so transcriptions never overlap.
  const std::lock_guard guard(callLock_);
  const auto total = static_cast<std::int64_t>(audio.size());
  // Audio up to maxSamples long, empty audio included, is one window with no merging; empty audio
  // reaches runPreprocessor with a count of 0.
  if (total <= CanaryConfig::maxSamples) return detokenize(transcribeWindow(audio.data(), total));
  std::vector<std::int64_t> tokens;
  // Windows are maxSamples long and start maxSamples minus chunkOverlapSamples apart, so
  // neighbours share chunkOverlapSamples samples. Each window's tokens are merged into those
  // collected so far, and text is made only once, after the last window.
  for (const AudioWindow& window : audioWindows(total, CanaryConfig::maxSamples,
                                                CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples)) {
    const std::vector<float> samples(audio.begin() + window.start, audio.begin() + window.end);
    tokens = mergeTokenStreams(tokens, transcribeWindow(samples.data(), window.end - window.start),
                               CanaryConfig::mergeWindowTokens, CanaryConfig::mergeMinMatch);
  }
  return detokenize(tokens);
}

std::vector<std::int64_t> CanaryManager::transcribeWindow(const float* samples, std::int64_t count) const {
  const auto [mel, melLength] = runPreprocessor(samples, count);
  const auto [encoder, encoderLength] = runEncoder(mel, melLength);
  return greedyDecode(makeDecoderContext(encoder, encoderLength));
}

std::pair<std::shared_ptr<MLMultiArray>, std::int64_t> CanaryManager::runPreprocessor(
    const float* samples, std::int64_t count) const {
  // The signal array always has room for maxSamples; only the first count samples are written, and
  // audioLength tells the model how many are real.
  auto signal = MLMultiArray::make({1, CanaryConfig::maxSamples}, MLMultiArrayDataType::float32);
  // No audio comes as the null data() of an empty vector, which memcpy must not see.
  if (count > 0) std::memcpy(signal->dataPointer(), samples, sizeof(float) * static_cast<std::size_t>(count));
  const platform::MLDictionaryFeatureProvider input(
      {{Names::audioSignal, MLFeatureValue(signal)}, {Names::audioLength, MLFeatureValue(int32Scalar(count))}});
  const auto output = models_.preprocessor->prediction(input);
  auto processed = outputArray(*output, Names::processed);
  // A length that is missing, empty or NaN fails here, the same as a missing feature array.
  const auto processedLength = firstElement(outputArray(*output, Names::processedLength));
  if (!processed || !processedLength) throw ASRError::processingFailed("Canary preprocessor produced no `processed`");
  return {processed, *processedLength};
}

std::pair<std::shared_ptr<MLMultiArray>, std::int64_t> CanaryManager::runEncoder(const std::shared_ptr<MLMultiArray>& mel,
                                                                                  std::int64_t melLength) const {
  const platform::MLDictionaryFeatureProvider input(
      {{Names::features, MLFeatureValue(mel)}, {Names::featuresLength, MLFeatureValue(int32Scalar(melLength))}});
  const auto output = models_.encoder->prediction(input);
  auto encoder = outputArray(*output, Names::encoder);
  if (!encoder) throw ASRError::processingFailed("Canary encoder produced no `encoder`");
  // Without a usable encoder length, the full frame count is used, so the mask later marks every
  // frame valid.
  return {encoder, firstElement(outputArray(*output, Names::encoderLength)).value_or(frames)};
}

CanaryManager::DecoderContext CanaryManager::makeDecoderContext(const std::shared_ptr<MLMultiArray>& encoder,
                                                                std::int64_t encoderLength) {
  const ModelOutputReader reader(encoder);
  // Every one of the 188 frames of 1024 channels is read, so the output must hold them.
  if (!reader.hasShapeAtLeast({1, hidden, frames})) {
    throw ASRError::processingFailed("Canary encoder output has shape " + platform::describeShape(encoder->shape()) +
                                     ", expected (1, 1024, 188)");
  }
  DecoderContext context;
  context.embeddings = MLMultiArray::make({1, frames, hidden}, MLMultiArrayDataType::float32);
  auto* embeddings = static_cast<float*>(context.embeddings->dataPointer());
  // Transposes channel-major [1, hidden, frames] into frame-major [1, frames, hidden]; channel 5
  // of frame 2 lands at 2 * 1024 + 5 = 2053.
  for (std::int64_t t = 0; t < frames; ++t) {
    for (std::int64_t h = 0; h < hidden; ++h) embeddings[t * hidden + h] = reader.at({0, h, t});
  }
  context.encoderMask = MLMultiArray::make({1, frames}, MLMultiArrayDataType::float32);
  // At least one frame and at most all frames are marked valid: a length of 0 gives 1, and 300
  // gives 188.
  const std::int64_t valid = std::clamp<std::int64_t>(encoderLength, 1, frames);
  std::fill_n(static_cast<float*>(context.encoderMask->dataPointer()), valid, 1.0f);
  return context;
}

// The decoder's fixed token capacity, read from the last declared dimension of its input_ids;
// maxDecoderSteps when the model declares no such input or size.
std::int64_t CanaryManager::decoderSequenceLength() const {
  const auto& inputs = models_.decoder->modelDescription().inputDescriptionsByName;
  const auto found = inputs.find(Names::inputIds);
  if (found == inputs.end() || !found->second.multiArrayConstraint) return CanaryConfig::maxDecoderSteps;
  const auto& shape = found->second.multiArrayConstraint->shape;
  // A flexible (unsized) last dimension declares no length either.
  if (shape.empty() || shape.back() < 1) return CanaryConfig::maxDecoderSteps;
  return shape.back();
}

std::vector<std::int64_t> CanaryManager::greedyDecode(const DecoderContext& context) const {
  // The buffers are fixed at the sequence length: input_ids and its mask hold one entry per
  // position, and hiddenState holds the single decoder row that the projection turns into logits.
  const std::int64_t length = decoderSequenceLength();
  auto inputIds = MLMultiArray::make({1, length}, MLMultiArrayDataType::int32);
  auto decoderMask = MLMultiArray::make({1, length}, MLMultiArrayDataType::float32);
  auto hiddenState = MLMultiArray::make({1, hidden}, MLMultiArrayDataType::float32);
  auto* ids = static_cast<std::int32_t*>(inputIds->dataPointer());
  auto* mask = static_cast<float*>(decoderMask->dataPointer());
  auto* state = static_cast<float*>(hiddenState->dataPointer());

  const auto promptLength = static_cast<std::int64_t>(prompt_.size());
  // The prompt positions are written and marked valid; filled counts the positions in use and is
  // where the next token goes.
  std::int64_t filled = std::min(length, promptLength);
  std::copy_n(prompt_.begin(), filled, ids);
  std::fill_n(mask, filled, 1.0f);
  std::vector<std::int64_t> tokens;
  // A full prompt leaves no room; an empty one has no position to read the next token from.
  if (promptLength >= length || promptLength == 0) return tokens;

  // Both providers are built once around these arrays. The loop writes new ids, mask entries and
  // state through the raw pointers and never rebuilds the providers, and the decoder reruns over
  // the whole sequence at every step.
  const platform::MLDictionaryFeatureProvider decoderInput({{Names::inputIds, MLFeatureValue(inputIds)},
                                                            {Names::decoderMask, MLFeatureValue(decoderMask)},
                                                            {Names::encoderEmbeddings, MLFeatureValue(context.embeddings)},
                                                            {Names::encoderMask, MLFeatureValue(context.encoderMask)}});
  const platform::MLDictionaryFeatureProvider projectionInput({{Names::hidden, MLFeatureValue(hiddenState)}});
  while (true) {
    const auto decoded = outputArray(*models_.decoder->prediction(decoderInput), Names::decoder);
    if (!decoded) throw ASRError::processingFailed("Canary decoder produced no `decoder`");
    const ModelOutputReader decoderReader(decoded);
    // Rows up to filled must exist, because row filled - 1 is read.
    if (!decoderReader.hasShapeAtLeast({1, filled, hidden})) {
      throw ASRError::processingFailed("Canary decoder output has shape " + platform::describeShape(decoded->shape()) +
                                       ", expected (1, " + std::to_string(length) + ", 1024)");
    }
    // The row at the last filled position predicts the next token; with a 5-token prompt, row 4 is
    // copied and the new token goes to position 5.
    for (std::int64_t h = 0; h < hidden; ++h) state[h] = decoderReader.at({0, filled - 1, h});

    const auto logits = outputArray(*models_.projection->prediction(projectionInput), Names::logits);
    if (!logits) throw ASRError::processingFailed("Canary projection produced no `logits`");
    const ModelOutputReader logitsReader(logits);
    std::int64_t token = 0;
    // Argmax over every logit in flat order; the strict comparison keeps the first of equal
    // scores, and token stays 0 when the array is empty.
    float best = -FLT_MAX;
    for (std::int64_t i = 0; i < logitsReader.count(); ++i) {
      const float score = logitsReader.flat(i);
      if (score > best) {
        best = score;
        token = i;
      }
    }
    // The end token stops decoding and is never added to the result.
    if (token == CanaryConfig::eosId) break;
    tokens.push_back(token);
    ids[filled] = static_cast<std::int32_t>(token);
    mask[filled] = 1.0f;
    // Stops once the sequence is full; a length of 10 with a 5-token prompt allows at most 5
    // generated tokens.
    if (++filled == length) break;
  }
  return tokens;
}

std::string CanaryManager::detokenize(const std::vector<std::int64_t>& tokens) const {
  std::string text;
  for (const std::int64_t id : tokens) {
    // Ids without a piece add nothing to the text.
    if (const auto piece = models_.tokenizer->piece(id)) text += *piece;
  }
  // Compiled once, on the first call; it matches any "<|...|>" tag with no "|" inside.
  static const platform::Regex specialTokens = *platform::Regex::compile(R"(<\|[^|]*\|>)");
  // The outer trim removes spaces that a stripped tag leaves behind: "<|en|> hello" becomes "
  // hello" once the tag is removed, and "hello" after the trim.
  return trimmedSpaces(specialTokens.replacingAll(trimmedSpaces(replacingWordMarks(text)), ""));
}

}  // namespace quenvox
