// The vocabulary file and token ids to text with byte-fallback pieces.

#include <nlohmann/json.hpp>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Cohere/CohereAsrError.hpp"
#include "Quenvox/ASR/Cohere/CoherePipeline.hpp"
#include "Quenvox/ASR/EncoderDecoder/PieceText.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Quenvox/Shared/StringUtils.hpp"

namespace quenvox {

namespace {

// Value 0 to 15 of one ASCII hex digit, upper or lower case; any other character gives nullopt, so
// the caller rejects the piece.
std::optional<int> hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Pending fallback bytes reach sanitized as one run, so the bytes of a character spread over
// consecutive pieces are handled together; an empty run adds nothing.
void flushBytes(std::string& bytes, std::string& text) {
  if (bytes.empty()) return;
  text += platform::UnicodeText::sanitized(bytes);
  bytes.clear();
}

}  // namespace

// Every value is checked to be a string before any entry is stored, so a malformed file throws
// with no partial vocabulary; keys that Tokenizer::parseId rejects are then skipped rather than
// failing.
CoherePipeline::Vocabulary CoherePipeline::parseVocabulary(std::string_view json) {
  const nlohmann::json document = platform::JSONReading::parse(json);
  if (!document.is_object()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
  for (const auto& item : document.items()) {
    if (!item.value().is_string()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
  }
  Vocabulary vocabulary;
  for (const auto& item : document.items()) {
    if (const auto id = Tokenizer::parseId(item.key())) vocabulary[*id] = item.value().get<std::string>();
  }
  return vocabulary;
}

std::optional<std::uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
  // Only the exact six-character form "<0xHH>" qualifies: "<0x41>" gives 4 * 16 + 1 = 65, while
  // "<0x4G>" or "<0x041>" give nullopt.
  if (piece.size() != 6 || !piece.starts_with("<0x") || piece.back() != '>') return std::nullopt;
  const auto high = hexDigit(piece[3]);
  const auto low = hexDigit(piece[4]);
  if (!high || !low) return std::nullopt;
  return static_cast<std::uint8_t>(*high * 16 + *low);
}

std::string CoherePipeline::convertTokensToText(const std::vector<std::int64_t>& tokens,
                                                const Vocabulary& vocabulary) {
  if (tokens.empty()) return {};
  std::string text;
  std::string bytes;
  for (const std::int64_t id : tokens) {
    // Ids at or below the start token, ids missing from the vocabulary and empty pieces add
    // nothing.
    if (id <= CohereAsrConfig::SpecialTokens::startToken) continue;
    const auto found = vocabulary.find(id);
    if (found == vocabulary.end() || found->second.empty()) continue;
    const std::string& piece = found->second;
    if (piece.starts_with("<|")) continue;  // control tokens leave pending bytes pending
    if (const auto byte = parseByteFallback(piece)) {
      bytes.push_back(static_cast<char>(*byte));
      continue;
    }
    // Flushed before the text piece so the bytes keep their place in the output.
    flushBytes(bytes, text);
    text += piece;
  }
  // Bytes still pending after the last token would otherwise be lost.
  flushBytes(bytes, text);

  // Word marks become spaces before trimming, so a leading mark leaves no leading blank.
  return std::string(StringUtils::trimmingBlanks(replacingWordMarks(text)));
}

}  // namespace quenvox
