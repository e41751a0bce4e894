/*
 * Runs multilingual grapheme-to-phoneme decoding over bytes. loadLocked, called under the mutex,
 * loads the encoder and decoder. phonemize prefixes the word with the language tag, shifts each
 * UTF-8 byte into an id and encodes once. It then calls the decoder on the growing id list until
 * the end id or the step limit. Finally it turns the generated ids back into bytes, checks them as
 * UTF-8 and splits them into characters.
 */
#include "Quenvox/TTS/G2P/MultilingualG2PModel.hpp"

#include "Platform/Core/Environment.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/TTS/G2P/G2PGreedyStep.hpp"
#include "Quenvox/TTS/G2P/MultilingualG2PError.hpp"
#include "Quenvox/TTS/Shared/SpeechText.hpp"
#include "Quenvox/TTS/Shared/TtsCacheDirectory.hpp"

namespace quenvox {

namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Packs ids into a [1, count] int32 array for the networks' inputs.
std::shared_ptr<MLMultiArray> int32Row(const std::vector<std::int32_t>& values) {
  auto array = MLMultiArray::make({1, static_cast<std::int64_t>(values.size())}, MLMultiArrayDataType::int32);
  std::copy(values.begin(), values.end(), static_cast<std::int32_t*>(array->dataPointer()));
  return array;
}

}  // namespace

std::filesystem::path MultilingualG2PModel::defaultModelFolder() {
  return TtsCacheDirectory::ensure() / "Models" / "kokoro";
}

MultilingualG2PModel& MultilingualG2PModel::shared() {
  static MultilingualG2PModel instance;
  return instance;
}

MultilingualG2PModel::MultilingualG2PModel(ModelFolder folder)
    : folder_(std::move(folder)), logger_("com.quenvox.tts", "MultilingualG2PModel") {}

MultilingualG2PModel::~MultilingualG2PModel() = default;

void MultilingualG2PModel::loadLocked() {
  // A throw while loading the decoder leaves encoder_ set alone. This check treats that as not
  // loaded, so both are loaded again.
  if (encoder_ && decoder_) return;
  const std::filesystem::path folder = folder_();
  const std::filesystem::path encoderFile = folder / ModelNames::MultilingualG2P::encoderFile;
  const std::filesystem::path decoderFile = folder / ModelNames::MultilingualG2P::decoderFile;
  if (!platform::FileSystem::exists(encoderFile)) {
    throw MultilingualG2PError::modelLoadFailed("MultilingualG2PEncoder.mlmodelc not found at " + encoderFile.string());
  }
  if (!platform::FileSystem::exists(decoderFile)) {
    throw MultilingualG2PError::modelLoadFailed("MultilingualG2PDecoder.mlmodelc not found at " + decoderFile.string());
  }
  const platform::MLModelConfiguration cpuOnly{.computeUnits = platform::MLComputeUnits::cpuOnly};
  encoder_ = platform::MLModel::load(encoderFile, cpuOnly);
  decoder_ = platform::MLModel::load(decoderFile, cpuOnly);
  logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

void MultilingualG2PModel::ensureModelsAvailable() {
  std::lock_guard guard(lock_);
  loadLocked();
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(const std::string& word,
                                                                        MultilingualG2PLanguage language) {
  std::lock_guard guard(lock_);
  try {
    loadLocked();
  } catch (...) {
    if (!platform::processVariable("CI")) throw;
    logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + word);
    return std::nullopt;
  }
  if (!encoder_ || !decoder_) return std::nullopt;

  // Example: French and "le" give "<fra>: le", nine bytes before the shift.
  const std::string text = prefix(language) + word;
  std::vector<std::int32_t> inputIds;
  inputIds.reserve(text.size());
  // Each byte is read unsigned, so bytes above 127 stay positive, and then gains 3. For example
  // 'l' (108) becomes 111, and ids run from 3 to 258.
  for (const char byte : text) inputIds.push_back(static_cast<std::int32_t>(static_cast<unsigned char>(byte)) + byteOffset);
  const auto attentionMask = MLMultiArray::make({1, static_cast<std::int64_t>(inputIds.size())}, MLMultiArrayDataType::int32);
  // All ones: every input position is a real byte.
  std::fill_n(static_cast<std::int32_t*>(attentionMask->dataPointer()), inputIds.size(), 1);

  const platform::MLDictionaryFeatureProvider encoderInput(
      {{"input_ids", MLFeatureValue(int32Row(inputIds))}, {"attention_mask", MLFeatureValue(attentionMask)}});
  std::optional<MLFeatureValue> hiddenState;
  try {
    hiddenState = encoder_->prediction(encoderInput)->featureValue("last_hidden_state");
  } catch (...) {
    throw MultilingualG2PError::encoderPredictionFailed();
  }
  // A missing output, or one that is not a multi-array, counts as an encoder failure.
  if (!hiddenState || !hiddenState->multiArrayValue()) throw MultilingualG2PError::encoderPredictionFailed();

  std::vector<std::int32_t> generated;
  // Decoding starts from the pad id as the start token; generated holds the same predicted ids
  // without it.
  std::vector<std::int32_t> decoderIds{padTokenId};
  for (int step = 0; step < maxDecodeSteps; ++step) {
    const auto n = static_cast<std::int64_t>(decoderIds.size());
    const platform::MLDictionaryFeatureProvider decoderInput({{"decoder_input_ids", MLFeatureValue(int32Row(decoderIds))},
                                                              {"encoder_hidden_states", *hiddenState},
                                                              {"encoder_attention_mask", MLFeatureValue(attentionMask)}});
    std::shared_ptr<MLMultiArray> logits;
    try {
      const auto logitsValue = decoder_->prediction(decoderInput)->featureValue("logits");
      if (logitsValue) logits = logitsValue->multiArrayValue();
    } catch (...) {
      throw MultilingualG2PError::decoderPredictionFailed();
    }
    // Logits that do not cover the last position cannot be read: as unusable as none at all.
    const auto next = logits ? G2PGreedyStep::nextToken(*logits, n) : std::nullopt;
    if (!next) throw MultilingualG2PError::decoderPredictionFailed();
    // The end id is neither kept nor fed back. Without it, the loop stops after 128 predicted ids.
    if (*next == eosTokenId) break;
    generated.push_back(*next);
    decoderIds.push_back(*next);
  }

  std::string decoded;
  for (const std::int32_t id : generated) {
    const std::int32_t byte = id - byteOffset;
    // Ids below 3 (pad, end and the unused 2) and ids above 258 map to no byte and are dropped.
    if (byte >= 0 && byte <= 255) decoded.push_back(static_cast<char>(byte));
  }
  // Any change made by sanitizing rejects the result, as does an empty byte string.
  if (decoded.empty() || platform::UnicodeText::sanitized(decoded) != decoded) return std::nullopt;
  std::vector<std::string> symbols;
  for (const std::string_view character : platform::UnicodeText::characters(decoded)) {
    // Characters made only of spaces and tabs are dropped, so output of nothing but spaces yields
    // an empty list rather than nothing.
    if (!SpeechText::trimmedSpacesAndTabs(character).empty()) symbols.emplace_back(character);
  }
  return symbols;
}

}  // namespace quenvox
