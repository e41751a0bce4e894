/*
 * Runs English grapheme-to-phoneme decoding for single words. parseVocabulary turns the vocabulary
 * JSON into maps and optional special ids. loadLocked, always called under the mutex, reads that
 * file and then loads the encoder and decoder. phonemize maps the word's characters to ids between
 * the start and end ids and runs the encoder once. It then calls the decoder once per step on the
 * growing sequence until the end id or the step limit, and maps the decoded ids back to phoneme
 * strings.
 */
#include "Quenvox/TTS/G2P/G2PModel.hpp"

#include <limits>

#include "Platform/Core/Environment.hpp"
#include "Platform/Core/JSONInteger.hpp"
#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/TTS/G2P/G2PGreedyStep.hpp"
#include "Quenvox/TTS/Shared/SpeechText.hpp"
#include "Quenvox/TTS/Shared/TtsCacheDirectory.hpp"

namespace quenvox {

namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Reads a JSON integer as a 32-bit id. Gives nothing when the value is not an integer the reader
// accepts, or when it lies outside the int32 range (for example 3000000000).
std::optional<std::int32_t> asId(const nlohmann::json& value) {
  const auto id = platform::JSONReading::integer(value);
  if (!id || *id < std::numeric_limits<std::int32_t>::min() || *id > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*id);
}

// Packs ids into a [1, count] int32 array, the row shape both network inputs take.
std::shared_ptr<MLMultiArray> int32Row(const std::vector<std::int32_t>& values) {
  auto array = MLMultiArray::make({1, static_cast<std::int64_t>(values.size())}, MLMultiArrayDataType::int32);
  std::copy(values.begin(), values.end(), static_cast<std::int32_t*>(array->dataPointer()));
  return array;
}

}  // namespace

std::string G2PModel::G2PModelError::localizedDescription() const {
  switch (kind_) {
    case Kind::vocabLoadFailed: return "Failed to load G2P g2p_vocab.json: " + text_;
    case Kind::modelLoadFailed: return "Failed to load G2P CoreML model: " + text_;
    case Kind::encoderPredictionFailed: return "G2P encoder prediction failed.";
    case Kind::decoderPredictionFailed: return "G2P decoder prediction failed.";
  }
  // Reached only for a kind value outside the enumeration.
  return {};
}

// Passed in as folder_, so it is evaluated again on every load attempt, not once at construction.
std::filesystem::path G2PModel::defaultModelFolder() { return TtsCacheDirectory::ensure() / "Models" / "kokoro"; }

G2PModel& G2PModel::shared() {
  // Built on first use with the default folder; the language makes this initialization run only
  // once, even across threads.
  static G2PModel instance;
  return instance;
}

G2PModel::G2PModel(ModelFolder folder) : folder_(std::move(folder)), logger_("com.quenvox.tts", "G2PModel") {}

G2PModel::~G2PModel() = default;

G2PModel::Vocabulary G2PModel::parseVocabulary(std::string_view json) {
  const nlohmann::json document = platform::JSONReading::parse(json);
  const auto invalid = [] { return G2PModelError::vocabLoadFailed("invalid JSON structure"); };
  if (!document.is_object()) throw invalid();
  const auto graphemes = document.find("grapheme_to_id");
  const auto phonemes = document.find("id_to_phoneme");
  if (graphemes == document.end() || !graphemes->is_object()) throw invalid();
  if (phonemes == document.end() || !phonemes->is_object()) throw invalid();
  Vocabulary vocabulary;
  for (const auto& [key, value] : graphemes->items()) {
    // A non-integer id fails the whole file rather than skipping the entry.
    if (!value.is_number_integer()) throw invalid();
    // Ids travel to the model as 32-bit integers.
    const auto id = asId(value);
    if (!id) throw G2PModelError::vocabLoadFailed("grapheme id of '" + key + "' does not fit in 32 bits");
    // Keys that are not exactly one character are dropped without error, since phonemize looks the
    // input up one character at a time.
    if (platform::UnicodeText::characterCount(key, 2) == 1) vocabulary.graphemeToId.emplace(key, *id);
  }
  for (const auto& [key, value] : phonemes->items()) {
    if (!value.is_string()) throw invalid();
    // Keys that do not parse as whole numbers are skipped, but the value must still be a string.
    if (const auto id = SpeechText::parseWholeNumber(key)) vocabulary.idToPhoneme.emplace(*id, value.get<std::string>());
  }
  // A missing or non-integer special id leaves the field unset, so the member default (1, 2 or 3)
  // stays in place. Only an integer beyond the int32 range fails.
  const auto special = [&](const char* name, std::optional<std::int32_t>& field) {
    const auto found = document.find(name);
    if (found == document.end() || !found->is_number_integer()) return;
    field = asId(*found);
    if (!field) throw G2PModelError::vocabLoadFailed(std::string(name) + " does not fit in 32 bits");
  };
  special("bos_token_id", vocabulary.bosTokenId);
  special("eos_token_id", vocabulary.eosTokenId);
  special("unk_token_id", vocabulary.unkTokenId);
  return vocabulary;
}

void G2PModel::loadLocked() {
  // idToPhoneme_ is set together with graphemeToId_, so these three cover a complete load.
  // Anything less rereads the vocabulary and both models.
  if (graphemeToId_ && encoder_ && decoder_) return;
  const std::filesystem::path folder = folder_();
  const std::filesystem::path vocabularyFile = folder / ModelNames::G2P::vocabularyFile;
  if (!platform::FileSystem::exists(vocabularyFile)) {
    throw G2PModelError::vocabLoadFailed("g2p_vocab.json not found at " + vocabularyFile.string());
  }
  Vocabulary vocabulary = parseVocabulary(platform::FileContents::readOrThrow(vocabularyFile, maxVocabularyFileBytes));
  // Kept even when a model fails to load below.
  graphemeToId_ = std::move(vocabulary.graphemeToId);
  idToPhoneme_ = std::move(vocabulary.idToPhoneme);
  // Special ids absent from the file keep their previous values, which are the defaults on a first
  // load.
  if (vocabulary.bosTokenId) bosTokenId_ = *vocabulary.bosTokenId;
  if (vocabulary.eosTokenId) eosTokenId_ = *vocabulary.eosTokenId;
  if (vocabulary.unkTokenId) unkTokenId_ = *vocabulary.unkTokenId;
  logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
               std::to_string(idToPhoneme_->size()) + " phonemes)");

  const std::filesystem::path encoderFile = folder / ModelNames::G2P::encoderFile;
  const std::filesystem::path decoderFile = folder / ModelNames::G2P::decoderFile;
  if (!platform::FileSystem::exists(encoderFile)) {
    throw G2PModelError::modelLoadFailed("G2PEncoder.mlmodelc not found at " + encoderFile.string());
  }
  if (!platform::FileSystem::exists(decoderFile)) {
    throw G2PModelError::modelLoadFailed("G2PDecoder.mlmodelc not found at " + decoderFile.string());
  }
  const platform::MLModelConfiguration cpuOnly{.computeUnits = platform::MLComputeUnits::cpuOnly};
  encoder_ = platform::MLModel::load(encoderFile, cpuOnly);
  // A throw here leaves encoder_ set without decoder_. The early return above then fails, and the
  // next call redoes the whole load.
  decoder_ = platform::MLModel::load(decoderFile, cpuOnly);
  logger_.info("Loaded G2P CoreML models");
}

void G2PModel::ensureModelsAvailable() {
  std::lock_guard guard(lock_);
  loadLocked();
}

std::optional<std::vector<std::string>> G2PModel::phonemize(const std::string& word) {
  std::lock_guard guard(lock_);
  try {
    loadLocked();
  } catch (...) {
    // Outside CI the load error reaches the caller unchanged.
    if (!platform::processVariable("CI")) throw;
    logger_.warning("G2P unavailable in CI, returning nil for word: " + word);
    return std::nullopt;
  }
  if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

  // Example with the default ids: "ab" becomes [1, id of a, id of b, 2], and a character missing
  // from the table becomes 3.
  std::vector<std::int32_t> inputIds{bosTokenId_};
  for (const std::string_view character : platform::UnicodeText::characters(word)) {
    const auto found = graphemeToId_->find(std::string(character));
    inputIds.push_back(found != graphemeToId_->end() ? found->second : unkTokenId_);
  }
  inputIds.push_back(eosTokenId_);

  const platform::MLDictionaryFeatureProvider encoderInput({{"input_ids", MLFeatureValue(int32Row(inputIds))}});
  std::optional<MLFeatureValue> hiddenStates;
  try {
    hiddenStates = encoder_->prediction(encoderInput)->featureValue("encoder_hidden_states");
  } catch (...) {
    throw G2PModelError::encoderPredictionFailed();
  }
  // A missing output, or one that is not a multi-array, counts as an encoder failure.
  if (!hiddenStates || !hiddenStates->multiArrayValue()) throw G2PModelError::encoderPredictionFailed();

  // The decoder input starts with the start id alone. Each step appends one predicted id, so step
  // k feeds k + 1 ids.
  std::vector<std::int32_t> sequence{bosTokenId_};
  for (int step = 0; step < maxDecodeSteps; ++step) {
    const auto n = static_cast<std::int64_t>(sequence.size());
    auto positions = MLMultiArray::make({1, n}, MLMultiArrayDataType::int32);
    auto* position = static_cast<std::int32_t*>(positions->dataPointer());
    // Positions count from 2: for n = 3 the ids are 2, 3 and 4.
    for (std::int64_t i = 0; i < n; ++i) position[i] = static_cast<std::int32_t>(i + 2);
    auto mask = MLMultiArray::make({1, n, n}, MLMultiArrayDataType::float32);
    auto* maskValues = static_cast<float*>(mask->dataPointer());
    for (std::int64_t i = 0; i < n; ++i) {
      // Only entries above the diagonal are set to -10000, so row i cannot attend to any later
      // position j > i.
      for (std::int64_t j = i + 1; j < n; ++j) maskValues[i * n + j] = -10000.0f;
    }
    const platform::MLDictionaryFeatureProvider decoderInput({{"decoder_input_ids", MLFeatureValue(int32Row(sequence))},
                                                              {"encoder_hidden_states", *hiddenStates},
                                                              {"position_ids", MLFeatureValue(positions)},
                                                              {"causal_mask", MLFeatureValue(mask)}});
    std::shared_ptr<MLMultiArray> logits;
    try {
      const auto logitsValue = decoder_->prediction(decoderInput)->featureValue("logits");
      if (logitsValue) logits = logitsValue->multiArrayValue();
    } catch (...) {
      throw G2PModelError::decoderPredictionFailed();
    }
    // Logits that do not cover the last position cannot be read: as unusable as none at all.
    const auto next = logits ? G2PGreedyStep::nextToken(*logits, n) : std::nullopt;
    if (!next) throw G2PModelError::decoderPredictionFailed();
    // The end id is not appended, so it never reaches the output. After maxDecodeSteps steps
    // without it, the sequence holds at most 64 predicted ids.
    if (*next == eosTokenId_) break;
    sequence.push_back(*next);
  }

  std::vector<std::string> phonemes;
  for (const std::int32_t id : sequence) {
    // Padding id 0 and the special ids are skipped, the leading start id among them.
    if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
    const auto found = idToPhoneme_->find(id);
    // Ids with no phoneme in the table are dropped silently.
    if (found != idToPhoneme_->end()) phonemes.push_back(found->second);
  }
  // No known phoneme at all gives nothing rather than an empty list, for example when the first
  // prediction is the end id.
  if (phonemes.empty()) return std::nullopt;
  return phonemes;
}

}  // namespace quenvox
