/*
 * Turns an export's metadata.json into a validated NemotronMultilingualStreamingConfig, and maps a
 * language code to the encoder's prompt id. Reading passes from the file to its JSON text to a
 * top-level object. Keys are read one at a time, each with its fall-back, and validate() runs
 * last, so every config returned from here has passed the range checks. The helpers give nullopt
 * for a missing key and for a wrong-typed value alike, which is why a malformed key falls back
 * instead of failing. promptId tries looser and looser spellings of a code before settling on the
 * default.
 */
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualStreamingConfig.hpp"

#include <limits>

#include "Platform/Core/JSONInteger.hpp"
#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingMetadataRules.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

namespace {

using nlohmann::json;

constexpr std::int64_t maxChunkMelFrames = StreamingMetadataRules::maxChunkMelFrames;
const StreamingMetadataRules rules("Invalid multilingual metadata.json");
// The bounds of the 32-bit model inputs, widened to int64 so comparisons with parsed values do not
// narrow.
constexpr std::int64_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

using platform::JSONReading::integer;

// A missing key and a value integer() rejects both give nullopt, so the caller cannot tell them
// apart.
std::optional<std::int64_t> integerAt(const json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? std::nullopt : integer(*found);
}

std::optional<std::vector<std::int64_t>> integersAt(const json& object, const char* key) {
  const auto found = object.find(key);
  // A value that is not an array counts as absent.
  if (found == object.end() || !found->is_array()) return std::nullopt;
  std::vector<std::int64_t> values;
  values.reserve(found->size());
  for (const auto& element : *found) {
    const auto value = integer(element);
    // One rejected element discards the whole array, so the field keeps its fall-back rather than
    // a partial list.
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

std::optional<std::map<std::string, std::int64_t>> dictionaryAt(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_object()) return std::nullopt;
  std::map<std::string, std::int64_t> dictionary;
  for (const auto& [code, element] : found->items()) {
    const auto value = integer(element);
    // The same all-or-nothing rule applies to the dictionary: one non-integer value discards every
    // code.
    if (!value) return std::nullopt;
    dictionary.emplace(code, *value);
  }
  return dictionary;
}

}  // namespace

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromMetadata(const std::filesystem::path& url) {
  // The file is read under the byte limit StreamingMetadataRules::maxDocumentBytes before any
  // parsing.
  return fromMetadataText(platform::FileContents::readOrThrow(url, StreamingMetadataRules::maxDocumentBytes));
}

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromMetadataText(std::string_view text) {
  const json object = platform::JSONReading::parse(text);
  // A JSON array or scalar at the top level is refused here, before any key lookup.
  if (!object.is_object()) throw ASRError::processingFailed("Invalid multilingual metadata.json format");
  return platform::JSONReading::guard([&] { return read(object); });
}

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::read(const nlohmann::json& object) {
  // Holds the in-class initialisers, which are the fall-back of every absent or malformed key.
  const NemotronMultilingualStreamingConfig defaults;
  NemotronMultilingualStreamingConfig config;
  // Read in this order: the fall-backs of "chunk_ms", "total_mel_frames" and "blank_idx" use
  // what was read before them.
  config.chunkMelFrames = integerAt(object, "chunk_mel_frames").value_or(defaults.chunkMelFrames);
  config.sampleRate = integerAt(object, "sample_rate").value_or(defaults.sampleRate);
  config.melFeatures = integerAt(object, "mel_features").value_or(defaults.melFeatures);
  if (const auto chunkMs = integerAt(object, "chunk_ms")) {
    config.chunkMs = *chunkMs;
  } else {
    // Checked before it is multiplied: an unbounded count would overflow.
    rules.requireRange("chunk_mel_frames", config.chunkMelFrames, 1, maxChunkMelFrames);
    // For example, 112 frames give 1120 ms.
    config.chunkMs = config.chunkMelFrames * 10;
  }
  config.preEncodeCache = integerAt(object, "pre_encode_cache").value_or(defaults.preEncodeCache);
  if (const auto total = integerAt(object, "total_mel_frames")) {
    config.totalMelFrames = *total;
  } else {
    // Repeated because this branch also runs when chunk_ms was present, in which case the earlier
    // check was skipped.
    rules.requireRange("chunk_mel_frames", config.chunkMelFrames, 1, maxChunkMelFrames);
    // Nine carried frames are assumed whatever pre_encode_cache says, so 112 gives 121. validate()
    // then rejects a pre_encode_cache of 121 or more.
    config.totalMelFrames = config.chunkMelFrames + 9;
  }
  const auto vocabSize = integerAt(object, "vocab_size");
  config.vocabSize = vocabSize.value_or(defaults.vocabSize);
  // blank_idx falls back to the value under vocab_size when that key holds an integer, else to the
  // default. For example, vocab_size 5000 with no blank_idx gives blank 5000.
  config.blankIdx = integerAt(object, "blank_idx").value_or(vocabSize.value_or(defaults.blankIdx));
  config.encoderDim = integerAt(object, "encoder_dim").value_or(defaults.encoderDim);
  config.decoderHidden = integerAt(object, "decoder_hidden").value_or(defaults.decoderHidden);
  config.decoderLayers = integerAt(object, "decoder_layers").value_or(defaults.decoderLayers);
  config.cacheChannelShape = integersAt(object, "cache_channel_shape").value_or(defaults.cacheChannelShape);
  config.cacheTimeShape = integersAt(object, "cache_time_shape").value_or(defaults.cacheTimeShape);
  config.numPrompts = integerAt(object, "num_prompts").value_or(defaults.numPrompts);
  config.defaultPromptId = integerAt(object, "default_prompt_id").value_or(defaults.defaultPromptId);
  config.promptDictionary = dictionaryAt(object, "prompt_dictionary").value_or(defaults.promptDictionary);
  // When the key is absent or malformed, the tag set stays empty. Duplicate ids collapse into one.
  if (const auto tags = integersAt(object, "lang_tag_token_ids")) config.langTagTokenIds = {tags->begin(), tags->end()};
  // Runs on the assembled config, so an out-of-range value under any key fails here and is never
  // clamped.
  config.validate();
  return config;
}

void NemotronMultilingualStreamingConfig::validate() const {
  rules.requireAudioGeometry(*this);
  // Capped one below the chunk maximum so that the total_mel_frames range below can never be
  // empty.
  rules.requireRange("pre_encode_cache", preEncodeCache, 0, maxChunkMelFrames - 1);
  // At least one frame of every encoder input comes from the chunk itself.
  rules.requireRange("total_mel_frames", totalMelFrames, preEncodeCache + 1, maxChunkMelFrames);
  rules.requireModelGeometry(*this);
  rules.requireRange("num_prompts", numPrompts, 1, std::int64_t{1} << 20);
  // Prompt ids go into the encoder's 32-bit "prompt_id" input.
  rules.requireRange("default_prompt_id", defaultPromptId, int32Min, int32Max);
  for (const auto& [code, id] : promptDictionary) {
    // The key names the offending code in the failure, for example prompt_dictionary["en-US"].
    const std::string key = "prompt_dictionary[\"" + code + "\"]";
    rules.requireRange(key.c_str(), id, int32Min, int32Max);
  }
  // A tag seeds the decoder's 32-bit "token" input.
  for (const auto id : langTagTokenIds) rules.requireRange("lang_tag_token_ids", id, int32Min, int32Max);
}

std::int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string_view>& language) const {
  // An absent or empty code never reaches the dictionary.
  if (!language || language->empty()) return defaultPromptId;
  const auto lookup = [this](const std::string& code) -> std::optional<std::int64_t> {
    const auto found = promptDictionary.find(code);
    if (found == promptDictionary.end()) return std::nullopt;
    return found->second;
  };
  // Exact match first: a dictionary holding both en_US and en-US answers en_US with the en_US
  // entry.
  if (const auto id = lookup(std::string(*language))) return *id;
  std::string normalized(*language);
  for (char& c : normalized) {
    // Only "_" is rewritten. Any other separator stays, so "en.US" is tried below as the single
    // piece "en.us".
    if (c == '_') c = '-';
  }
  if (const auto id = lookup(normalized)) return *id;

  // At most one split at the first "-" that follows a non-empty piece; empty pieces are left
  // out, so "-en" is the single piece "en".
  std::vector<std::string_view> pieces;
  std::string_view rest = normalized;
  while (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
  if (!rest.empty()) {
    const auto dash = rest.find('-');
    pieces.push_back(rest.substr(0, dash));
    // A trailing dash leaves a single piece: "en-" tries only "en". "en-us-x" splits once, into
    // "en" and "us-x".
    if (dash != std::string_view::npos && dash + 1 < rest.size()) pieces.push_back(rest.substr(dash + 1));
  }
  if (pieces.size() == 2) {
    // For example, EN_us becomes EN-us after normalisation, then en-US here.
    const std::string regional =
        platform::UnicodeText::lowercased(pieces[0]) + "-" + platform::UnicodeText::uppercased(pieces[1]);
    if (const auto id = lookup(regional)) return *id;
  }
  if (!pieces.empty()) {
    // The language alone, lowercased: fr-CA comes here as fr after the exact and regional lookups
    // miss.
    if (const auto id = lookup(platform::UnicodeText::lowercased(pieces[0]))) return *id;
  }
  // Every lookup missed. For example, a code made only of dashes yields no pieces at all.
  return defaultPromptId;
}

}  // namespace quenvox
