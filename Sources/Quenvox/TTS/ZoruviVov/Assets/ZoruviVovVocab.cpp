/*
 * Builds the table from phoneme symbol to token id out of a vocabulary JSON object, and turns
 * phoneme strings into token id sequences. load checks that the file exists and reads it within
 * maxFileBytes. parse then checks the JSON and keeps only one-character names whose ids wholeId
 * accepts. The constructor indexes the one-scalar keys for encode. encode counts the scalars of
 * the whole input before it looks any of them up, so the length limit also counts scalars that are
 * later dropped.
 */
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovVocab.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovConstants.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace quenvox {

namespace {

// Accepts integers of either signedness and floats with no fractional part, each only inside the
// int32 range; strings, booleans, null, arrays and objects give none. For example 7 and 7.0 give
// 7, 2147483648 and 3.5 give none, and "7" is skipped.
std::optional<std::int32_t> wholeId(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto id = value.get<std::uint64_t>();
      if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
      return static_cast<std::int32_t>(id);
    }
    const auto id = value.get<std::int64_t>();
    if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(id);
  }
  if (value.is_number_float()) {
    // A NaN fails the first test too, since NaN never equals its floor.
    const double number = value.get<double>();
    // 3.0 is a whole number; the range test also refuses infinities.
    if (number != std::floor(number) || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(number);
  }
  return std::nullopt;
}

}  // namespace

// A key of several scalars, such as a base letter plus a combining mark, leaves offset short of
// the key's size after one decode, so it stays in map_ but gets no entry in byScalar_.
ZoruviVovVocab::ZoruviVovVocab(std::unordered_map<std::string, std::int32_t> map) : map_(std::move(map)) {
  for (const auto& [symbol, id] : map_) {
    std::size_t offset = 0;
    const char32_t scalar = platform::UnicodeText::decode(symbol, offset);
    if (offset == symbol.size()) byScalar_.emplace(scalar, id);
  }
}

ZoruviVovVocab ZoruviVovVocab::load(const std::filesystem::path& url) {
  // Existence is checked first so that a missing file reports vocabMissing rather than a read
  // error.
  if (!platform::FileSystem::exists(url)) throw ZoruviVovError::vocabMissing(url);
  return parse(platform::FileContents::readOrThrow(url, maxFileBytes), url);
}

ZoruviVovVocab ZoruviVovVocab::parse(std::string_view bytes, const std::filesystem::path& url) {
  const auto parsed = platform::JSONReading::parseIfValid(bytes);
  if (!parsed) throw ZoruviVovError::vocabParseFailed(url, "not valid JSON");
  const nlohmann::json& document = *parsed;
  if (!document.is_object()) throw ZoruviVovError::vocabParseFailed(url, "expected top-level JSON object");
  std::unordered_map<std::string, std::int32_t> map;
  // Sized for every member, though skipped members leave some room unused.
  map.reserve(document.size());
  for (const auto& [name, value] : document.items()) {
    if (name.empty() || platform::UnicodeText::characterCount(name, 2) != 1) continue;
    if (const auto id = wholeId(value)) map.emplace(name, *id);
  }
  return ZoruviVovVocab(std::move(map));
}

std::vector<std::int32_t> ZoruviVovVocab::encode(std::string_view phonemes) const {
  // The length counts every scalar of the input, known or not, so 511 scalars throw even if most
  // of them would be dropped.
  const std::int64_t length = phonemeLength(phonemes);
  if (length > ZoruviVovConstants::maxPhonemeLength) throw ZoruviVovError::phonemeSequenceTooLong(length);
  std::vector<std::int32_t> ids;
  // Room for one id per scalar plus the bos and eos ids.
  ids.reserve(static_cast<std::size_t>(length) + 2);
  ids.push_back(ZoruviVovConstants::bosTokenId);
  // decode moves offset past the scalar it reads; a scalar with no entry is left out without
  // error, and empty input gives just [bos, eos].
  for (std::size_t offset = 0; offset < phonemes.size();) {
    const auto found = byScalar_.find(platform::UnicodeText::decode(phonemes, offset));
    if (found != byScalar_.end()) ids.push_back(found->second);
  }
  ids.push_back(ZoruviVovConstants::eosTokenId);
  return ids;
}

std::int64_t ZoruviVovVocab::phonemeLength(std::string_view phonemes) {
  // The scalar offset at the last byte is the number of scalars in the whole string.
  return platform::UnicodeText::scalarOffset(phonemes, phonemes.size());
}

}  // namespace quenvox
