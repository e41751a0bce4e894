/*
 * Turns token ids into display text and a detected language. Tag ids are pulled out before the
 * shared Tokenizer decodes the rest, and the first tag with a piece names the language. The
 * reverse lookup maps a language code to its tag id. Vocabulary and tag set are only read after
 * construction.
 */
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTokenizer.hpp"

namespace quenvox {

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<std::int64_t>& ids) const {
  NemotronMultilingualDecoded decoded;
  std::vector<std::int64_t> kept;
  kept.reserve(ids.size());
  for (const auto id : ids) {
    if (!langTagTokenIds_.contains(id)) {
      kept.push_back(id);
    } else if (!decoded.detectedLanguage) {
      // A tag without a piece leaves the language open for a later tag.
      if (const auto piece = base_.piece(id)) decoded.detectedLanguage = stripAngleBrackets(*piece);
    }
  }
  // Markers between words, or a lone marker piece, leave runs of spaces inside the text.
  const std::string text = base_.decode(kept);
  decoded.text.reserve(text.size());
  for (const char c : text) {
    // Only the plain space is folded: it is kept when the output is empty or does not already end
    // in one, so "a   b" becomes "a b".
    if (c != ' ' || decoded.text.empty() || decoded.text.back() != ' ') decoded.text.push_back(c);
  }
  return decoded;
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(std::string_view language) const {
  std::string tag;
  tag.reserve(language.size() + 2);
  tag.append("<").append(language).append(">");
  // The set iterates in ascending id order, so the smallest matching id wins.
  for (const auto id : langTagTokenIds_) {
    if (base_.piece(id) == tag) return id;
  }
  return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(std::string_view text) {
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') return std::string(text.substr(1, text.size() - 2));
  return std::string(text);
}

}  // namespace quenvox
