/*
 * Turns English text into one space-joined phoneme string, then into StyleTTS2 symbol ids.
 * phonemize trims and normalizes the text, cuts it with splitWords, and walks the pieces once:
 * punctuation passes as is, and each word tries the letter-name overrides, then lookupLexicon,
 * then initialism spelling, then the grapheme-to-phoneme model. spellAsLetterNames draws on the
 * case-sensitive dictionary for single-letter entries, and lookupLexicon searches both
 * dictionaries. The constructor makes sure neither dictionary pointer is ever null, so no lookup
 * needs a check. encode passes phonemize's result to StyleTTS2TextCleaner::encode with the pad in
 * front.
 */
#include "Quenvox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"

#include <string>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/G2P/G2PModel.hpp"
#include "Quenvox/TTS/Shared/EnglishInitialisms.hpp"
#include "Quenvox/TTS/Shared/EnglishTextNormalizer.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Error.hpp"

namespace quenvox {

namespace UnicodeText = platform::UnicodeText;

namespace {

// ; : , . ! ? ¡ ¿ — … " « » “ ” and the space: pieces that pass through unchanged.
bool isPassThrough(char32_t c) {
  // The same set as StyleTTS2TextCleaner's punctuation run, so each such piece maps straight to a
  // symbol id later.
  switch (c) {
    case U';': case U':': case U',': case U'.': case U'!': case U'?': case U'\u00A1': case U'\u00BF':
    case U'\u2014': case U'\u2026': case U'"': case U'\u00AB': case U'\u00BB': case U'\u201C': case U'\u201D':
    case U' ':
      return true;
    default:
      return false;
  }
}

// decode moves offset forward one scalar per call. An empty word returns true, but phonemize drops
// empty words before it gets here.
bool allPassThrough(std::string_view word) {
  std::size_t offset = 0;
  while (offset < word.size()) {
    if (!isPassThrough(UnicodeText::decode(word, offset))) return false;
  }
  return true;
}

// Only the first scalar of a character is tested, so a letter that carries combining marks stays
// in the word.
bool isWordCharacter(char32_t first) {
  return UnicodeText::isAlphabetic(first) || UnicodeText::hasNumericType(first) || first == U'\'' || first == U'-';
}

// Lexicon entries are lists of token strings, and they are joined with no separator.
std::string joined(const std::vector<std::string>& tokens) {
  std::string text;
  for (const auto& token : tokens) text += token;
  return text;
}

}  // namespace

StyleTTS2Phonemizer::StyleTTS2Phonemizer(Dictionary wordToPhonemes, Dictionary caseSensitiveWordToPhonemes,
                                         std::shared_ptr<G2PPhonemizer> g2p)
    : StyleTTS2Phonemizer(std::make_shared<const Dictionary>(std::move(wordToPhonemes)),
                          std::make_shared<const Dictionary>(std::move(caseSensitiveWordToPhonemes)), std::move(g2p)) {}

// A null dictionary becomes an empty shared one, so every later dereference is valid. The model
// pointer may stay null and is resolved through g2p().
StyleTTS2Phonemizer::StyleTTS2Phonemizer(std::shared_ptr<const Dictionary> wordToPhonemes,
                                         std::shared_ptr<const Dictionary> caseSensitiveWordToPhonemes,
                                         std::shared_ptr<G2PPhonemizer> g2p)
    : logger_("StyleTTS2Phonemizer"),
      wordToPhonemes_(wordToPhonemes ? std::move(wordToPhonemes) : std::make_shared<const Dictionary>()),
      caseSensitiveWordToPhonemes_(caseSensitiveWordToPhonemes ? std::move(caseSensitiveWordToPhonemes)
                                                               : std::make_shared<const Dictionary>()),
      g2p_(std::move(g2p)) {}

// Without an injected model, every call goes to the shared one.
G2PPhonemizer& StyleTTS2Phonemizer::g2p() const { return g2p_ ? *g2p_ : G2PModel::shared(); }

// The work is done byte by byte. Bytes of multi-byte UTF-8 are never ASCII capitals, so IPA
// characters pass through unchanged, and so do lower-case letters. For example, "hOm" becomes
// "hoʊm".
std::string StyleTTS2Phonemizer::expandMisakiShorthand(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    switch (c) {
      case 'A': out += "e\u026A"; break;
      case 'O': out += "o\u028A"; break;
      case 'I': out += "a\u026A"; break;
      case 'Y': out += "\u0254\u026A"; break;
      case 'W': out += "a\u028A"; break;
      default: out += c;
    }
  }
  return out;
}

// The text is walked by grapheme clusters. For example, "Hi, don’t" gives "Hi", ",", "don't".
std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  const auto characters = UnicodeText::characters(text);
  const auto endWord = [&] {
    if (!current.empty()) pieces.push_back(std::move(current));
    // After the move, current is valid but unspecified, and clear() makes it empty again for the
    // next word.
    current.clear();
  };
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string_view character = characters[i];
    const char32_t first = UnicodeText::firstScalar(character);
    if (UnicodeText::isWhitespace(first)) {
      endWord();
    } else if (isWordCharacter(first)) {
      current += character;
    } else if (first == U'\u2019' && !current.empty() && UnicodeText::isAlphabetic(UnicodeText::lastScalar(current)) &&
               i + 1 < characters.size() && UnicodeText::isAlphabetic(UnicodeText::firstScalar(characters[i + 1]))) {
      current += '\'';
    } else {
      endWord();
      // Any other character ends the word and stands alone, e.g. "(" in "a(b" gives "a", "(", "b".
      pieces.emplace_back(character);
    }
  }
  endWord();
  return pieces;
}

// The text is lowercased before filtering, so "Don't!" gives "don't" and "e-mail" gives "email".
std::string StyleTTS2Phonemizer::normalizeKey(std::string_view word) {
  const std::string lower = UnicodeText::lowercased(word);
  std::string key;
  std::size_t offset = 0;
  while (offset < lower.size()) {
    const char32_t c = UnicodeText::decode(lower, offset);
    if (UnicodeText::isLetter(c) || UnicodeText::isMark(c) || UnicodeText::isDecimalDigit(c) || c == U'\'') {
      UnicodeText::appendScalar(key, c);
    }
  }
  return key;
}

// The order is: the word as written in the case-sensitive dictionary, then its normalized key
// there, then the key in the main dictionary. The returned pointer points into a shared dictionary
// and lives as long as that dictionary does.
const std::vector<std::string>* StyleTTS2Phonemizer::lookupLexicon(const std::string& word) const {
  const Dictionary& exact = *caseSensitiveWordToPhonemes_;
  if (!exact.empty()) {
    if (const auto found = exact.find(word); found != exact.end()) return &found->second;
  }
  const std::string key = normalizeKey(word);
  // A word with nothing left after normalizing (e.g. "--") is not looked up at all.
  if (key.empty()) return nullptr;
  if (const auto found = exact.find(key); found != exact.end()) return &found->second;
  if (const auto found = wordToPhonemes_->find(key); found != wordToPhonemes_->end()) return &found->second;
  return nullptr;
}

// The spelling is all or nothing. Each character, as written, needs a non-empty case-sensitive
// entry, so "NASA" looks up "N", "A", "S", "A", and one missing letter gives nullopt.
std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(std::string_view word) const {
  const Dictionary& exact = *caseSensitiveWordToPhonemes_;
  if (exact.empty() || word.empty()) return std::nullopt;
  std::string spelling;
  for (const std::string_view character : UnicodeText::characters(word)) {
    const auto found = exact.find(std::string(character));
    if (found == exact.end() || found->second.empty()) return std::nullopt;
    if (!spelling.empty()) spelling += ' ';
    spelling += expandMisakiShorthand(joined(found->second));
  }
  return spelling;
}

// resolved is set by pass-through punctuation as well, so text made only of punctuation does not
// throw. The two counters feed only the debug log.
std::string StyleTTS2Phonemizer::phonemize(std::string_view text) const {
  const std::string_view trimmed = UnicodeText::trimmedWhitespace(text);
  if (trimmed.empty()) return {};
  const std::vector<std::string> words = splitWords(EnglishTextNormalizer::normalize(trimmed));

  std::vector<std::string> pieces;
  int lexiconHits = 0;
  int g2pResults = 0;
  bool resolved = false;
  const auto& overrides = EnglishInitialisms::letterNameOverrides();
  for (const std::string& word : words) {
    if (word.empty()) continue;
    if (allPassThrough(word)) {
      pieces.push_back(word);
      resolved = true;
      continue;
    }
    // Overrides come before the lexicon, so these words are spelled even when the lexicon has a
    // pronunciation. If spelling fails, the word goes on to the lexicon.
    if (overrides.contains(word)) {
      if (auto spelling = spellAsLetterNames(word)) {
        pieces.push_back(std::move(*spelling));
        ++lexiconHits;
        resolved = true;
        continue;
      }
      logger_.notice("Letter-name override '" + word +
                     "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
    }
    if (const auto* tokens = lookupLexicon(word); tokens && !tokens->empty()) {
      pieces.push_back(expandMisakiShorthand(joined(*tokens)));
      ++lexiconHits;
      resolved = true;
      continue;
    }
    // This runs after the lexicon, so a lexicon pronunciation wins over spelling an all-capital
    // word.
    if (EnglishInitialisms::isCandidate(word)) {
      if (auto spelling = spellAsLetterNames(word)) {
        pieces.push_back(std::move(*spelling));
        ++lexiconHits;
        resolved = true;
        continue;
      }
    }
    // Model errors are caught per word, so one failure does not end the text. The word then passes
    // as its letters and leaves resolved unchanged.
    try {
      const auto tokens = g2p().phonemize(word);
      if (tokens && !tokens->empty()) {
        pieces.push_back(expandMisakiShorthand(joined(*tokens)));
        ++g2pResults;
        resolved = true;
      } else {
        logger_.notice("G2P returned nil for '" + word + "'; passing graphemes");
        pieces.push_back(word);
      }
    } catch (const std::exception& error) {
      logger_.warning("G2P failed for '" + word + "': " + error.what() + "; passing graphemes");
      pieces.push_back(word);
    }
  }
  if (!wordToPhonemes_->empty()) {
    logger_.debug("Phonemized " + std::to_string(words.size()) + " tokens — lexicon hits: " + std::to_string(lexiconHits) +
                  ", G2P fallback: " + std::to_string(g2pResults));
  }
  // The quoted input is the original text, cut at a character boundary after at most 40
  // characters.
  if (!resolved) {
    const auto boundaries = UnicodeText::characterBoundaries(text);
    const std::size_t cut = boundaries.size() > 40 ? boundaries[40] : text.size();
    throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                              std::string(text.substr(0, cut)) + "')");
  }
  std::string result;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) result += ' ';
    result += pieces[i];
  }
  return result;
}

// The pad id 0 goes first, ahead of the phoneme symbols.
std::vector<std::int32_t> StyleTTS2Phonemizer::encode(std::string_view text) const {
  return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

}  // namespace quenvox
