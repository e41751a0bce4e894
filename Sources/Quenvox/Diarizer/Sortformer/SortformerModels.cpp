/*
 * Loads the single main Sortformer network, either by compiling a local model or through the model
 * hub download, and picks compute units from the variant, precision and device memory. The
 * constructor allocates fixed-shape input arrays once from the config. Each runMainModel call
 * overwrites those arrays with the chunk's mel frames, FIFO, speaker cache and their lengths, runs
 * one prediction and converts the outputs to float vectors. It accepts several alternative output
 * names. embeddedConfig reads the chunk geometry a model carries in its metadata, so it can be
 * compared with the config.
 */
#include "Quenvox/Diarizer/Sortformer/SortformerModels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "Platform/Core/Environment.hpp"
#include "Platform/Host/ProcessInfo.hpp"
#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/TemporaryCompiledModel.hpp"
#include "Quenvox/Diarizer/Sortformer/SortformerError.hpp"
#include "Quenvox/Shared/ANEMemoryOptimizer.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// A function-local static, so every helper in this file shares one logger instance.
const AppLogger& modelsLogger() {
  static const AppLogger shared("SortformerModels");
  return shared;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The array's values in row-major order as floats, honouring its strides.
std::vector<float> modelsFloatsOf(const MLMultiArray& array) {
  std::vector<float> values(static_cast<std::size_t>(array.count()));
  if (values.empty()) return values;
  // Fast path: contiguous float32 data is copied in one block, starting at the array's origin
  // offset.
  if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
    std::memcpy(values.data(), static_cast<const float*>(array.dataPointer()) + array.originOffset(),
                values.size() * sizeof(float));
    return values;
  }
  // The slow path steps through each run using the innermost stride. This covers strided layouts
  // and float16 data.
  const auto stride = array.strides().empty() ? 1 : array.strides().back();
  array.forEachRun(0, array.count(), [&](std::int64_t offset, std::int64_t first, std::int64_t length) {
    for (std::int64_t k = 0; k < length; ++k) {
      const std::int64_t at = offset + k * stride;
      float value = 0;
      if (array.dataType() == MLMultiArrayDataType::float32) {
        value = static_cast<const float*>(array.dataPointer())[at];
      } else {
        // Anything that is not float32 is read as 16-bit halves and widened. This is how
        // runMainModel's float16 embeddings fallback becomes floats.
        value = platform::Float16::toFloat(static_cast<const std::uint16_t*>(array.dataPointer())[at]);
      }
      values[static_cast<std::size_t>(first + k)] = value;
    }
  });
  return values;
}

// The output of that name when it is an array of the element type.
std::shared_ptr<MLMultiArray> modelsOutput(const platform::MLFeatureProvider& outputs, const char* name,
                                           MLMultiArrayDataType type) {
  const auto value = outputs.featureValue(name);
  if (!value) return nullptr;
  auto array = value->multiArrayValue();
  // An output that is present but has a different element type counts as missing, which lets the
  // caller move on to its next fallback name.
  if (!array || array->dataType() != type) return nullptr;
  return array;
}

// Copies `values` into the array (cut to its size) and zeroes the rest.
void modelsFill(MLMultiArray& array, std::span<const float> values) {
  auto* data = static_cast<float*>(array.dataPointer()) + array.originOffset();
  const auto count = static_cast<std::size_t>(array.count());
  const auto copied = std::min(count, values.size());
  // Inputs shorter than the array are zero-padded and longer ones are truncated. A short tail
  // chunk therefore reaches the model with zeros after its real frames.
  if (array.isContiguous()) {
    if (copied > 0) std::memcpy(data, values.data(), copied * sizeof(float));
    std::fill(data + copied, data + count, 0.0f);
    return;
  }
  // Non-contiguous arrays are written one element at a time through setValue, which handles the
  // layout.
  for (std::size_t i = 0; i < count; ++i) array.setValue(static_cast<std::int64_t>(i), i < copied ? values[i] : 0.0);
}

void modelsStoreLength(MLMultiArray& array, std::int64_t length, const char* what) {
  // The length arrays are int32, so a length outside the 32-bit range throws invalidState instead
  // of being stored truncated.
  if (length < std::numeric_limits<std::int32_t>::min() || length > std::numeric_limits<std::int32_t>::max()) {
    throw SortformerError::invalidState(std::string(what) + " " + std::to_string(length) + " exceeds the 32-bit range");
  }
  array.setValue(0, static_cast<double>(length));
}

// Base 10, an optional sign, then digits only.
std::optional<std::int64_t> modelsParseInteger(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  // std::from_chars rejects a leading '+', so the sign is removed here and only a '-' is put back.
  // For example, "+12" parses as 12 and "-3" as -3.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // An empty string, a lone sign, or any character that is not a digit gives no value. "12a" and "
  // 12" both fail.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::string signedDigits;
  signedDigits.reserve(digits.size() + 1);
  if (negative) signedDigits.push_back('-');
  signedDigits.append(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  // Out-of-range input such as a 20-digit number makes from_chars report an error, which also
  // gives no value.
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

std::string_view modelsVariantCaseName(SortformerConfig::Variant variant) {
  using Variant = SortformerConfig::Variant;
  switch (variant) {
    case Variant::fastV2: return "fastV2";
    case Variant::fastV2_1: return "fastV2_1";
    case Variant::balancedV2: return "balancedV2";
    case Variant::balancedV2_1: return "balancedV2_1";
    case Variant::highContextV2: return "highContextV2";
    case Variant::highContextV2_1: return "highContextV2_1";
    case Variant::efficientV2_1: return "efficientV2_1";
  }
  return "";
}

}  // namespace

// compilationDuration is stored as passed; load and loadFromHuggingFace pass the whole load time,
// including compilation or download.
SortformerModels::SortformerModels(const SortformerConfig& config, std::shared_ptr<platform::MLModel> main,
                                   double compilationDuration)
    : mainModel_(std::move(main)), compilationDuration_(compilationDuration) {
  ANEMemoryOptimizer optimizer;
  // The chunk array holds a full chunk (core plus both contexts), converted from model frames to
  // mel frames by subsamplingFactor, so every chunk fits without reallocation.
  const std::int64_t chunkFrames =
      (static_cast<std::int64_t>(config.chunkLen) + config.chunkLeftContext + config.chunkRightContext) *
      SortformerConfig::subsamplingFactor;
  // The input arrays are allocated once here and reused by every runMainModel call, which
  // overwrites their contents on each call.
  chunkArray_ = optimizer.createAlignedArray({1, chunkFrames, SortformerConfig::melFeatures}, MLMultiArrayDataType::float32);
  fifoArray_ = optimizer.createAlignedArray({1, config.fifoLen, SortformerConfig::preEncoderDims}, MLMultiArrayDataType::float32);
  spkcacheArray_ =
      optimizer.createAlignedArray({1, config.spkcacheLen, SortformerConfig::preEncoderDims}, MLMultiArrayDataType::float32);
  // Each length input is a single int32 element. modelsStoreLength writes to element 0.
  chunkLengthArray_ = optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
  fifoLengthArray_ = optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
  spkcacheLengthArray_ = optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
}

platform::MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config) {
  return recommendedComputeUnits(config, platform::ProcessInfo::physicalMemory());
}

platform::MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config,
                                                                   std::uint64_t physicalMemoryBytes) {
  using Variant = SortformerConfig::Variant;
  // modelVariant is optional. An absent variant compares unequal to both high-context variants, so
  // it is treated as not large.
  const bool large = config.modelVariant == Variant::highContextV2 || config.modelVariant == Variant::highContextV2_1;
  if (!large || config.precision != SortformerConfig::ModelPrecision::fp16) return platform::MLComputeUnits::all;
  // 1073741824 is bytes per GiB. For example, a high-context fp16 model on a 6 GiB device falls
  // through to cpuOnly, while on 16 GiB it gets all units.
  const double gibibytes = static_cast<double>(physicalMemoryBytes) / 1073741824.0;
  if (gibibytes >= 8.0) return platform::MLComputeUnits::all;
  modelsLogger().warning(fmt::format(
      "Loading large fp16 {} head on a {:.1f}GB device with .cpuOnly to avoid the multi-minute ANE compile hang "
      "(issue #726). Use SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
      "computeUnits explicitly to override.",
      modelsVariantCaseName(*config.modelVariant), gibibytes));
  // The cpuOnly choice applies only when the caller passed no compute units; load and
  // loadFromHuggingFace call this only through value_or.
  return platform::MLComputeUnits::cpuOnly;
}

platform::MLModelConfiguration SortformerModels::defaultConfiguration() {
  // Uses cpuAndNeuralEngine when the CI process variable is present, otherwise all units.
  return MLModelConfigurationUtils::defaultConfiguration(platform::processVariable("CI")
                                                             ? platform::MLComputeUnits::cpuAndNeuralEngine
                                                             : platform::MLComputeUnits::all);
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const fs::path& mainModelPath,
                                        std::optional<platform::MLComputeUnits> computeUnits) {
  const auto& logger = modelsLogger();
  logger.info("Loading Sortformer models from local paths (combined pipeline mode)");
  const auto start = std::chrono::steady_clock::now();
  logger.info("Compiling main model...");
  // An explicit computeUnits argument always overrides the recommendation.
  const auto configuration =
      MLModelConfigurationUtils::defaultConfiguration(computeUnits.value_or(recommendedComputeUnits(config)));
  std::shared_ptr<platform::MLModel> model;
  {
    // The compiled copy exists only inside this block. The model is loaded from its path before
    // the block ends.
    const platform::TemporaryCompiledModel compiled(mainModelPath);
    model = platform::MLModel::load(compiled.path(), configuration);
  }
  logger.info("Loaded main Sortformer model (computeUnits=" +
              std::to_string(static_cast<int>(configuration.computeUnits)) + ")");
  const double duration = secondsSince(start);
  logger.info(fmt::format("Models loaded in {:.2f}s", duration));
  return SortformerModels(config, std::move(model), duration);
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<fs::path>& cacheDirectory,
                                                       std::optional<platform::MLComputeUnits> computeUnits,
                                                       const DownloadProgressHandler& progressHandler,
                                                       const platform::CancellationToken& cancellation) {
  const auto& logger = modelsLogger();
  logger.info("Loading Sortformer models from HuggingFace...");
  const auto start = std::chrono::steady_clock::now();
  // Without a cache directory, the shared default models directory is used.
  const fs::path directory = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const auto bundle = ModelNames::Sortformer::bundle(config);
  // Some configurations have no bundle name; they fail here before any download starts.
  if (!bundle) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
  logger.info("Downloading Sortformer models from HuggingFace from bundle: " + *bundle + "...");
  const auto units = computeUnits.value_or(recommendedComputeUnits(config));
  auto models = ModelHub::loadModels(Repo::sortformer, {*bundle}, directory, units, *bundle,
                                     DownloadConfig::defaultConfig, progressHandler, cancellation);
  const auto found = models.find(*bundle);
  // A hub result that lacks the bundle, or holds a null model under that name, fails as a load
  // error rather than producing models with no network.
  if (found == models.end() || !found->second) {
    throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
  }
  const double duration = secondsSince(start);
  logger.info(fmt::format("Sortformer models loaded from HuggingFace in {:.2f}s", duration));
  return SortformerModels(config, found->second, duration);
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
  return embeddedConfig(mainModel_->modelDescription());
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig(
    const platform::MLModelDescription& description) {
  // Models without creator metadata have no embedded config.
  if (!description.creatorDefinedMetadata) return std::nullopt;
  const auto& metadata = *description.creatorDefinedMetadata;
  const auto read = [&](const char* key) -> std::optional<std::int64_t> {
    const auto found = metadata.find(key);
    if (found == metadata.end()) return std::nullopt;
    return modelsParseInteger(found->second);
  };
  const auto chunkLen = read("chunk_len");
  const auto left = read("chunk_left_context");
  const auto right = read("chunk_right_context");
  const auto fifoLen = read("fifo_len");
  const auto spkcacheLen = read("spkcache_len");
  // All five keys must be present and parse as integers. One missing or malformed value makes the
  // whole result empty, never partial.
  if (!chunkLen || !left || !right || !fifoLen || !spkcacheLen) return std::nullopt;
  return EmbeddedConfig{*chunkLen, *left, *right, *fifoLen, *spkcacheLen};
}

SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                                                 std::span<const float> spkcache,
                                                                 std::int64_t spkcacheLength,
                                                                 std::span<const float> fifo, std::int64_t fifoLength,
                                                                 const SortformerConfig& /*config*/) const {
  namespace names = SortformerFeatures;
  // The arrays are filled before the lengths are stored. Zero padding means data past each length
  // is always zero, not left over from the previous call.
  modelsFill(*chunkArray_, chunk);
  modelsFill(*fifoArray_, fifo);
  modelsFill(*spkcacheArray_, spkcache);
  modelsStoreLength(*chunkLengthArray_, chunkLength, "chunk length");
  modelsStoreLength(*fifoLengthArray_, fifoLength, "FIFO length");
  modelsStoreLength(*spkcacheLengthArray_, spkcacheLength, "speaker-cache length");

  const platform::MLDictionaryFeatureProvider inputs({
      {names::chunk, platform::MLFeatureValue(chunkArray_)},
      {names::chunkLengths, platform::MLFeatureValue(chunkLengthArray_)},
      {names::spkcache, platform::MLFeatureValue(spkcacheArray_)},
      {names::spkcacheLengths, platform::MLFeatureValue(spkcacheLengthArray_)},
      {names::fifo, platform::MLFeatureValue(fifoArray_)},
      {names::fifoLengths, platform::MLFeatureValue(fifoLengthArray_)},
  });
  // The inputs refer to the shared arrays, so the prediction reads whatever the fill calls above
  // just wrote.
  const auto outputs = mainModel_->prediction(inputs);

  MainModelOutput result;
  auto preds = modelsOutput(*outputs, names::speakerPredsOut, MLMultiArrayDataType::float32);
  // The "_out" name is tried first; the plain name is the fallback.
  if (!preds) preds = modelsOutput(*outputs, names::speakerPreds, MLMultiArrayDataType::float32);
  if (!preds) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
  result.predictions = modelsFloatsOf(*preds);

  auto lengths = modelsOutput(*outputs, names::embeddingLengthsOut, MLMultiArrayDataType::int32);
  // A lengths array with no elements counts as missing, because element 0 is read below.
  if (!lengths || lengths->count() == 0) lengths = modelsOutput(*outputs, names::embeddingLengths, MLMultiArrayDataType::int32);
  if (!lengths || lengths->count() == 0) {
    throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
  }
  // This chunk length is the value the model reports, not the chunkLength passed in.
  result.chunkLength = static_cast<std::int64_t>(lengths->value(0));

  auto embeddings = modelsOutput(*outputs, names::embeddingsOut, MLMultiArrayDataType::float32);
  if (!embeddings) embeddings = modelsOutput(*outputs, names::embeddings, MLMultiArrayDataType::float32);
  // As a last resort, float16 embeddings are accepted and widened by modelsFloatsOf.
  if (!embeddings) embeddings = modelsOutput(*outputs, names::embeddingsOut, MLMultiArrayDataType::float16);
  if (!embeddings) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
  result.chunkEmbeddings = modelsFloatsOf(*embeddings);
  return result;
}

}  // namespace quenvox
