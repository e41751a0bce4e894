#include "Quenvox/ASR/Parakeet/Streaming/Tokenizer.hpp"

#include "Platform/Core/JSONError.hpp"
#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"
#include "Quenvox/Shared/DecimalText.hpp"
#include "Quenvox/Shared/StringUtils.hpp"

namespace quenvox {

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
  const std::string bytes = platform::FileContents::readOrThrow(vocabPath, tokenVocabularyFileMaxBytes);
  const nlohmann::json document = platform::JSONReading::parse(bytes);
  if (!document.is_object()) {
    throw platform::JSONError::typeMismatch("the vocabulary", "an object of token pieces", document.type_name());
  }
  for (const auto& [key, value] : document.items()) {
    if (!value.is_string()) {
      throw platform::JSONError::typeMismatch("\"" + key + "\"", "a token piece (a text)", value.type_name());
    }
    vocab_.emplace(key, value.get<std::string>());
  }
  for (const auto& [key, piece] : vocab_) {
    if (const auto id = parseId(key)) idToToken_.insert_or_assign(*id, piece);
  }
}

std::optional<std::int64_t> Tokenizer::parseId(const std::string& key) { return parseDecimalInteger(key); }

std::string Tokenizer::decode(const std::vector<std::int64_t>& ids) const {
  std::string joined;
  for (const auto id : ids) {
    const auto found = idToToken_.find(id);
    if (found != idToToken_.end()) joined += found->second;
  }
  return std::string(StringUtils::trimmingBlanks(ASRConstants::replacingWordBoundaries(joined, " ")));
}

std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
  const auto found = idToToken_.find(id);
  if (found == idToToken_.end()) return std::nullopt;
  return found->second;
}

}  // namespace quenvox
