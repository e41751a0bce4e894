/*
 * Turns audio into text with the Paraformer models: the preprocessor makes features, the encoder
 * runs on a bucket-sized copy of them, the CIF model gives one weight per frame, and
 * integrate-and-fire sums rows into one embedding per token, which the decoder maps to logits read
 * by argmax. integrate collects rows, weights and embeddings into an Integrated value that
 * runDecoder and both transcribe paths share. Both vector overloads hold callLock_ throughout, and
 * a missing output or a shape failing requireShape throws ASRError::processingFailed.
 */
#include "Quenvox/ASR/Paraformer/ParaformerManager.hpp"

#include <algorithm>
#include <cstring>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/ASR/EncoderDecoder/ModelOutputReader.hpp"
#include "Quenvox/ASR/EncoderDecoder/PieceText.hpp"
#include "Quenvox/ASR/Paraformer/ParaformerCif.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ASR/Shared/LogitsArgmax.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"
#include "Quenvox/Shared/StringUtils.hpp"

namespace quenvox {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Names = ParaformerConfig::Names;

namespace {

constexpr std::int64_t featureDim = ParaformerConfig::featureDim;
constexpr std::int64_t encoderDim = ParaformerConfig::encoderDim;

// Function-local static, so the logger is built on first use.
const AppLogger& logger() {
  static const AppLogger shared("ParaformerManager");
  return shared;
}

// A missing feature and one that is not a multi-array both end in processingFailed naming the
// model and the feature.
std::shared_ptr<MLMultiArray> requiredOutput(const platform::MLFeatureProvider& output, const std::string& name,
                                             const std::string& model) {
  const auto value = output.featureValue(name);
  auto array = value ? value->multiArrayValue() : nullptr;
  if (!array) throw ASRError::processingFailed("Paraformer " + model + " produced no `" + name + "`");
  return array;
}

void requireShape(const MLMultiArray& array, const std::vector<std::int64_t>& minimum, const std::string& what) {
  // The no-op deleter lets the reader borrow the caller's array without owning it; the reader
  // lives only inside this call.
  const ModelOutputReader reader(std::shared_ptr<const MLMultiArray>(&array, [](const MLMultiArray*) {}));
  if (!reader.hasShapeAtLeast(minimum)) {
    throw ASRError::processingFailed("Paraformer " + what + " has shape " + platform::describeShape(array.shape()) +
                                     ", expected at least " + platform::describeShape(minimum));
  }
}

// One-element int32 array for the length and count inputs; the value is narrowed by static_cast.
std::shared_ptr<MLMultiArray> int32Scalar(std::int64_t value) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  static_cast<std::int32_t*>(array->dataPointer())[0] = static_cast<std::int32_t>(value);
  return array;
}

std::vector<float> readAudio(const std::filesystem::path& audioURL) {
  const AudioConverter converter;
  return converter.resampleAudioFile(audioURL);
}

// Rows [0, count) of width `width` into `destination` ([1, rows, width] f32, zero elsewhere).
void copyRows(const std::vector<std::vector<float>>& rows, std::size_t count, MLMultiArray& destination) {
  // Copies encoderDim floats per row; callers keep count within the destination: at most 512
  // encoder rows after the cap in integrate, at most 128 embeddings after its resize.
  auto* data = static_cast<float*>(destination.dataPointer());
  for (std::size_t i = 0; i < count; ++i) std::copy_n(rows[i].begin(), encoderDim, data + i * encoderDim);
}

}  // namespace

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

std::unique_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision,
                                                           const DownloadProgressHandler& progressHandler) {
  return std::make_unique<ParaformerManager>(ParaformerModels::downloadAndLoad(precision, progressHandler));
}

std::shared_ptr<MLMultiArray> ParaformerManager::runPreprocessor(const std::vector<float>& audio) const {
  auto waveform = MLMultiArray::make({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
  auto* samples = static_cast<float*>(waveform->dataPointer());
  // Samples are scaled by waveformScale, so 0.5 reaches the model as 16384.
  for (std::size_t i = 0; i < audio.size(); ++i) samples[i] = audio[i] * ParaformerConfig::waveformScale;
  const platform::MLDictionaryFeatureProvider input({{Names::waveform, MLFeatureValue(waveform)}});
  auto features = requiredOutput(*models_.preprocessor->prediction(input), Names::features, "preprocessor");
  // Rank 3 with batch at least 1 and width at least 560 is required; any frame count passes.
  requireShape(*features, {1, 0, featureDim}, Names::features);
  return features;
}

std::shared_ptr<MLMultiArray> ParaformerManager::runEncoder(const MLMultiArray& features, std::int64_t validLen,
                                                            std::int64_t bucket) const {
  auto speech = MLMultiArray::make({1, bucket, featureDim}, MLMultiArrayDataType::float32);
  auto* destination = static_cast<float*>(speech->dataPointer());
  // The reader lets features of any stride or supported element type be copied into the contiguous
  // float32 input; only the first validLen of its bucket rows are written.
  const ModelOutputReader reader(std::shared_ptr<const MLMultiArray>(&features, [](const MLMultiArray*) {}));
  for (std::int64_t t = 0; t < validLen; ++t) {
    for (std::int64_t d = 0; d < featureDim; ++d) destination[t * featureDim + d] = reader.at({0, t, d});
  }
  const platform::MLDictionaryFeatureProvider input(
      {{Names::speech, MLFeatureValue(speech)}, {Names::speechLengths, MLFeatureValue(int32Scalar(validLen))}});
  auto encoded = requiredOutput(*models_.encoder->prediction(input), Names::encOut, "encoder");
  // At least validLen rows are required so the later reads of rows [0, validLen) stay inside the
  // output.
  requireShape(*encoded, {1, validLen, encoderDim}, "encoder output");
  // Rows are read as floats of their own width: float16 is widened, other types have no rows.
  if (encoded->dataType() != MLMultiArrayDataType::float32 && encoded->dataType() != MLMultiArrayDataType::float16) {
    throw ASRError::processingFailed("Paraformer encoder output holds " + std::string(platform::name(encoded->dataType())) +
                                     " elements, expected float32 or float16");
  }
  return encoded;
}

std::vector<float> ParaformerManager::runCifAlphas(const std::shared_ptr<MLMultiArray>& encOut,
                                                   std::int64_t validLen) const {
  // The CIF model gets the whole bucket-sized encoder output; only the first validLen weights, one
  // per real frame, are kept.
  const platform::MLDictionaryFeatureProvider input({{Names::encOut, MLFeatureValue(encOut)}});
  const auto alphas = requiredOutput(*models_.cifAlphas->prediction(input), Names::alphas, "CifAlphas");
  requireShape(*alphas, {1, validLen}, "CIF weights");
  const ModelOutputReader reader(alphas);
  std::vector<float> weights(static_cast<std::size_t>(validLen));
  for (std::int64_t i = 0; i < validLen; ++i) weights[static_cast<std::size_t>(i)] = reader.at({0, i});
  return weights;
}

ParaformerManager::Integrated ParaformerManager::integrate(const std::vector<float>& audio) const {
  const auto features = runPreprocessor(audio);
  std::int64_t frames = features->shape()[1];
  // The decoder's enc input has 512 rows, so 700 frames are cut to 512 with a warning and the
  // features past that point are not encoded.
  if (frames > ParaformerConfig::decoderEncFrames) {
    logger().warning("audio too long (" + std::to_string(frames) + " frames); truncating to " +
                     std::to_string(ParaformerConfig::decoderEncFrames));
    frames = ParaformerConfig::decoderEncFrames;
  }
  // Smallest bucket holding the frames: 100 gives 128, 300 gives 512; with frames capped at 512
  // the bucket is never smaller than frames.
  const std::int64_t bucket = ParaformerConfig::pickEncoderBucket(frames);
  const auto encoded = runEncoder(*features, frames, bucket);

  Integrated integrated;
  integrated.alphas = runCifAlphas(encoded, frames);
  // Rows are copied out as floats, widening float16, because the CIF step and copyRows work on
  // float vectors.
  const ModelOutputReader rows(encoded);
  integrated.rows.assign(static_cast<std::size_t>(frames), std::vector<float>(encoderDim));
  for (std::int64_t i = 0; i < frames; ++i) {
    auto& row = integrated.rows[static_cast<std::size_t>(i)];
    for (std::int64_t d = 0; d < encoderDim; ++d) row[static_cast<std::size_t>(d)] = rows.at({0, i, d});
  }
  // Only the embeddings are kept; the fire frames are dropped here.
  integrated.embeds = ParaformerCif::integrateAndFireWithFireFrames(integrated.rows, integrated.alphas).embeds;
  // More than 128 fired tokens exceed the decoder's ac input, so the extra embeddings are dropped.
  if (integrated.embeds.size() > static_cast<std::size_t>(ParaformerConfig::decoderMaxTokens)) {
    integrated.embeds.resize(static_cast<std::size_t>(ParaformerConfig::decoderMaxTokens));
  }
  return integrated;
}

std::shared_ptr<MLMultiArray> ParaformerManager::runDecoder(const Integrated& integrated) const {
  // enc and ac have fixed sizes of 512 and 128 rows; elen and tn carry how many of those rows are
  // filled.
  auto enc = MLMultiArray::make({1, ParaformerConfig::decoderEncFrames, encoderDim}, MLMultiArrayDataType::float32);
  copyRows(integrated.rows, integrated.rows.size(), *enc);
  auto ac = MLMultiArray::make({1, ParaformerConfig::decoderMaxTokens, encoderDim}, MLMultiArrayDataType::float32);
  copyRows(integrated.embeds, integrated.embeds.size(), *ac);
  const platform::MLDictionaryFeatureProvider input(
      {{Names::enc, MLFeatureValue(enc)},
       {Names::elen, MLFeatureValue(int32Scalar(static_cast<std::int64_t>(integrated.rows.size())))},
       {Names::ac, MLFeatureValue(ac)},
       {Names::tn, MLFeatureValue(int32Scalar(static_cast<std::int64_t>(integrated.embeds.size())))}});
  return requiredOutput(*models_.decoder->prediction(input), Names::logits, "decoder");
}

std::vector<std::string> ParaformerManager::pieces(const MLMultiArray& logits, std::int64_t tokenCount) const {
  std::vector<std::string> found;
  for (const std::int64_t id : LogitsArgmax::argmaxPerFrame(logits, tokenCount)) {
    // Ids at or below eosId (blank 0, sos 1, eos 2) are skipped, and ids absent from the
    // vocabulary are dropped without error.
    if (id <= ParaformerConfig::eosId) continue;
    const auto entry = models_.vocabulary.find(static_cast<int>(id));
    if (entry != models_.vocabulary.end()) found.push_back(entry->second);
  }
  return found;
}

// The file is read and resampled before the vector overload takes callLock_, so file decoding is
// not serialised.
std::string ParaformerManager::transcribe(const std::filesystem::path& audioURL) { return transcribe(readAudio(audioURL)); }

std::string ParaformerManager::transcribe(const std::vector<float>& audio) {
  // Held for the whole run, so concurrent calls on one manager execute one after another.
  const std::lock_guard guard(callLock_);
  const Integrated integrated = integrate(audio);
  // No fired token means no decoder run and an empty transcript.
  if (integrated.embeds.empty()) return {};
  const auto logits = runDecoder(integrated);
  std::string text;
  for (const std::string& piece : pieces(*logits, static_cast<std::int64_t>(integrated.embeds.size()))) text += piece;
  // Pieces are joined with no separator; word marks supply the spaces before trimming.
  return std::string(StringUtils::trimmingBlanks(replacingWordMarks(text)));
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::filesystem::path& audioURL) {
  return transcribeWithTimestamps(readAudio(audioURL));
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::vector<float>& audio) {
  const std::lock_guard guard(callLock_);
  const Integrated integrated = integrate(audio);
  if (integrated.embeds.empty()) return {};
  const auto logits = runDecoder(integrated);
  std::vector<std::string> tokens = pieces(*logits, static_cast<std::int64_t>(integrated.embeds.size()));
  // Empty pieces are removed before the tokens are timed.
  std::erase_if(tokens, [](const std::string& piece) { return piece.empty(); });
  // Timed against every sample received, also when the features were cut at 512 frames.
  return ParaformerTimestamps::segments(tokens, integrated.alphas, audio);
}

}  // namespace quenvox
