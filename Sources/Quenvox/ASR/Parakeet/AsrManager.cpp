// The manager's stored state: models, vocabulary, availability, the array cache and the
// preprocessor input.

#include "Quenvox/ASR/Parakeet/AsrManager.hpp"

#include <algorithm>
#include <cstring>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/ASR/Parakeet/ParakeetModelTable.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"
#include "Quenvox/Shared/MLArrayCache.hpp"
#include "Quenvox/Shared/StringUtils.hpp"

namespace quenvox {

namespace table = ParakeetModelTable;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Starts with no models, an empty vocabulary and the fixed punctuation ids from ASRConstants;
// models passed in replace all three through record. The cache is prewarmed with the audio and
// length arrays of the preprocessor input and a {2, 1, decoderHiddenSize} float array.
AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models, std::shared_ptr<const platform::Clock> clock)
    : logger_("ASR"),
      config_(std::move(config)),
      clock_(std::move(clock)),
      progressEmitter_(std::make_shared<ProgressEmitter>()),
      loaded_{nullptr, std::make_shared<const TokenVocabulary>(),
              std::make_shared<const std::set<int>>(ASRConstants::punctuationTokens.begin(),
                                                    ASRConstants::punctuationTokens.end())} {
  if (models) record(std::move(*models));
  sharedMLArrayCache().prewarm({{{1, windowSamples}, MLMultiArrayDataType::float32},
                                {{1}, MLMultiArrayDataType::int32},
                                {{2, 1, table::decoderHiddenSize}, MLMultiArrayDataType::float32}});
  progressEmitter_->ensureSession();
}

// Returns a copy taken under the lock; its shared pointers keep that snapshot alive after record
// or cleanup replaces the state.
AsrManager::Loaded AsrManager::loaded() const {
  std::lock_guard guard(lock_);
  return loaded_;
}

// Builds the vocabulary and punctuation ids before locking, then replaces all three in one
// assignment, so a reader never sees old models with a new vocabulary.
void AsrManager::record(AsrModels models) {
  auto vocabulary = std::make_shared<const TokenVocabulary>(models.vocabulary);
  auto punctuation = std::make_shared<const std::set<int>>(ASRConstants::punctuationTokenIds(*vocabulary));
  auto set = std::make_shared<const AsrModels>(std::move(models));
  std::lock_guard guard(lock_);
  loaded_ = {std::move(set), std::move(vocabulary), std::move(punctuation)};
}

void AsrManager::loadModels(AsrModels models) {
  logger_.info("Loading AsrManager with provided models");
  record(std::move(models));
  logger_.info("AsrManager loaded successfully with provided models");
}

// Only clears the shared array cache; the loaded models stay.
void AsrManager::reset() { sharedMLArrayCache().clear(); }

// Drops only the models. Vocabulary and punctuation ids remain, so isAvailable becomes false while
// convertTokensToText still works.
void AsrManager::cleanup() {
  {
    std::lock_guard guard(lock_);
    loaded_.models.reset();
  }
  sharedMLArrayCache().clear();
  logger_.info("AsrManager resources cleaned up");
}

std::shared_ptr<const AsrModels> AsrManager::asrModels() const { return loaded().models; }

namespace {
// A null set gives a null model for every role.
AsrManager::Model modelOf(const std::shared_ptr<const AsrModels>& models, AsrModelRole role) {
  return models ? models->model(role) : nullptr;
}
}  // namespace

AsrManager::Model AsrManager::preprocessorModel() const { return modelOf(asrModels(), AsrModelRole::preprocessor); }
AsrManager::Model AsrManager::encoderModel() const { return modelOf(asrModels(), AsrModelRole::encoder); }
AsrManager::Model AsrManager::decoderModel() const { return modelOf(asrModels(), AsrModelRole::decoder); }
AsrManager::Model AsrManager::jointModel() const { return modelOf(asrModels(), AsrModelRole::joint); }

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
  const auto models = asrModels();
  return models ? std::optional(models->version) : std::nullopt;
}

// One layer for tdtCtc110m. Every other version, and having no models at all, gives two.
std::int64_t AsrManager::decoderLayerCount() const { return modelVersion() == AsrModelVersion::tdtCtc110m ? 1 : 2; }

std::shared_ptr<const TokenVocabulary> AsrManager::vocabulary() const { return loaded().vocabulary; }
std::shared_ptr<const std::set<int>> AsrManager::punctuationTokenIds() const { return loaded().punctuationTokenIds; }

// A config override wins. Otherwise the result is true unless a V3-family version is loaded, so it
// is true when no models are loaded.
bool AsrManager::melChunkContext() const {
  if (config_.melChunkContextOverride) return *config_.melChunkContextOverride;
  const auto version = modelVersion();
  return !(version && isV3Family(*version));
}

// Decoder and joint are always needed. A fused-encoder version also needs only the preprocessor,
// while any other version needs both preprocessor and encoder.
bool AsrManager::isAvailable(const AsrModels* models) {
  if (!models || !models->decoder || !models->joint) return false;
  if (hasFusedEncoder(models->version)) return models->preprocessor != nullptr;
  return models->preprocessor && models->encoder;
}

bool AsrManager::isAvailable() const { return isAvailable(asrModels().get()); }

ProgressEmitter::Stream AsrManager::transcriptionProgressStream() { return progressEmitter_->ensureSession(); }

std::shared_ptr<platform::MLFeatureProvider> AsrManager::preparePreprocessorInput(
    std::span<const float> samples, std::optional<std::int64_t> actualLength) {
  const auto count = static_cast<std::int64_t>(samples.size());
  // The window equals the sample count here, so no padding is added, and without actualLength the
  // full count is reported.
  return prepareWindowInput(samples, count, actualLength.value_or(count));
}

std::shared_ptr<platform::MLFeatureProvider> AsrManager::prepareWindowInput(std::span<const float> samples,
                                                                            std::int64_t windowLength,
                                                                            std::int64_t actualLength) {
  // "audio_length" is a 32-bit count of samples.
  if (actualLength < 0 || actualLength > INT32_MAX) {
    throw ASRError::processingFailed("Invalid audio length: " + std::to_string(actualLength));
  }
  auto& cache = sharedMLArrayCache();
  const auto count = static_cast<std::int64_t>(samples.size());
  // The array holds at least windowLength floats, and longer input is kept whole. Example: 1000
  // samples in a 1600 window gives 1000 copied values and 600 zeros.
  const std::int64_t n = std::max(count, windowLength);
  auto audio = cache.getArray({1, n}, MLMultiArrayDataType::float32);
  std::shared_ptr<MLMultiArray> length;
  try {
    length = cache.getArray({1}, MLMultiArrayDataType::int32);
  } catch (...) {
    cache.returnArray(std::move(audio));
    throw;
  }
  // One row of n floats: its elements are adjacent whatever the padding after it.
  auto* row = static_cast<float*>(audio->dataPointer());
  if (count > 0) std::memcpy(row, samples.data(), static_cast<std::size_t>(count) * sizeof(float));
  std::fill(row + count, row + n, 0.0f);
  // Reports actualLength as given, whatever n is.
  static_cast<std::int32_t*>(length->dataPointer())[0] = static_cast<std::int32_t>(actualLength);
  return std::make_shared<platform::MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
      {table::audioSignal, MLFeatureValue(std::move(audio))}, {table::audioLength, MLFeatureValue(std::move(length))}});
}

// Gives each array the provider holds back to the shared cache; a feature the provider lacks is
// skipped.
void AsrManager::returnPreprocessorInput(const platform::MLFeatureProvider& input) {
  for (const char* name : {table::audioSignal, table::audioLength}) {
    if (const auto value = input.featureValue(name)) sharedMLArrayCache().returnArray(value->multiArrayValue());
  }
}

// Skips ids outside int range or absent from the vocabulary. The joined pieces have their
// word-boundary marks turned into spaces, then surrounding blanks trimmed.
std::string AsrManager::convertTokensToText(const std::vector<std::int64_t>& ids) const {
  if (ids.empty()) return {};
  const auto pieces = vocabulary();
  std::string joined;
  for (const auto id : ids) {
    if (id < INT32_MIN || id > INT32_MAX) continue;
    const auto found = pieces->find(static_cast<int>(id));
    if (found != pieces->end()) joined += found->second;
  }
  return std::string(StringUtils::trimmingBlanks(ASRConstants::replacingWordBoundaries(joined, " ")));
}

}  // namespace quenvox
