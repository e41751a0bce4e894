/*
 * Turns English text into a phoneme string in two stages. First phonemize normalises apostrophes
 * and splits the text with splitWords into word tokens and single-character tokens. It drops
 * punctuation outside the allowed set, attaches allowed marks to the preceding reading and reads
 * each word through resolveWord. resolveWord tries its sources in a fixed order and calls itself
 * again for hyphen pieces and possessive stems, the latter with the fallback turned off. After
 * construction the members are only read, so calls change no shared state.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/English/ZoruviVovEnglishPhonemizer.hpp"

#include <array>

#include "Platform/Core/Error.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/Shared/EnglishInitialisms.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace quenvox {

namespace {

namespace text = platform::UnicodeText;

// A function-local static, built on first use and shared by all calls.
const AppLogger& englishPhonemizerLogger() {
  static const AppLogger instance("ZoruviVovEnglishPhonemizer");
  return instance;
}

// The last phoneme of a base picks the possessive ending: "s" after these voiceless sounds, an
// extra vowel plus "z" after the sibilants, and plain "z" otherwise.
constexpr std::array<std::string_view, 5> voicelessNonSibilants{"p", "t", "k", "f", "\u03B8"};
constexpr std::array<std::string_view, 6> sibilants{"s", "z", "\u0283", "\u0292", "\u02A7", "\u02A4"};
constexpr std::array<std::string_view, 3> smartApostrophes{"\u2019", "\u2018", "\u02BC"};
// Compared with the lower-cased run of letters after the apostrophe, so "'Twas" matches while
// "'twasn" does not.
constexpr std::array<std::string_view, 6> knownLeadingApostropheWords{"'cause", "'em", "'til", "'tis", "'twas", "'twere"};

template <std::size_t N>
bool isMember(const std::array<std::string_view, N>& table, std::string_view value) {
  for (const auto member : table) {
    if (member == value) return true;
  }
  return false;
}

bool isLetterCharacter(std::string_view character) { return text::isLetter(text::firstScalar(character)); }
// Letters and characters with a numeric type keep a word together, so "B2" stays one token.
bool isJoiningCharacter(std::string_view character) {
  const char32_t scalar = text::firstScalar(character);
  return text::isLetter(scalar) || text::hasNumericType(scalar);
}
bool isWhitespaceCharacter(std::string_view character) { return text::isWhitespace(text::firstScalar(character)); }

std::string joined(const std::vector<std::string>& tokens) {
  std::string result;
  for (const auto& token : tokens) result += token;
  return result;
}

// lastCharacter compares a whole character, so a base ending in "t" gets "s", one ending in "ʃ"
// gets the extra vowel plus "z", and one whose last character carries a combining mark matches
// neither table and gets "z".
std::string withPossessiveSuffix(const std::string& base) {
  const auto last = text::lastCharacter(base);
  if (isMember(voicelessNonSibilants, last)) return base + "s";
  if (isMember(sibilants, last)) return base + "\u1D7Bz";
  return base + "z";
}

// A byte test on the lower-cased word, after apostrophes were normalised, so "'S" counts as well.
bool endsWithPossessiveS(const std::string& lowered) {
  return lowered.size() >= 2 && lowered.compare(lowered.size() - 2, 2, "'s") == 0;
}

// The word without its "'s", when that leaves a stem that does not itself end in "'".
std::optional<std::string> possessiveStem(const std::string& word) {
  // Callers check endsWithPossessiveS first, so the word has at least two bytes and the substring
  // is in range; "'s" alone leaves an empty stem and gives none.
  std::string stem = word.substr(0, word.size() - 2);
  if (stem.empty() || stem.back() == '\'') return std::nullopt;
  return stem;
}

}  // namespace

ZoruviVovEnglishPhonemizer::ZoruviVovEnglishPhonemizer(Dictionary wordToPhonemes,
                                                       Dictionary caseSensitiveWordToPhonemes,
                                                       std::unordered_map<std::string, std::string> customLexicon,
                                                       std::set<std::string, std::less<>> allowedPunctuation)
    : wordToPhonemes_(std::move(wordToPhonemes)),
      caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)),
      customLexicon_(std::move(customLexicon)),
      allowedPunctuation_(std::move(allowedPunctuation)) {}

std::string ZoruviVovEnglishPhonemizer::phonemize(std::string_view input, const Fallback& fallback) const {
  const std::string trimmed(text::trimmedWhitespace(input));
  if (trimmed.empty()) throw ZoruviVovError::inputProcessingFailed("(empty input)");
  std::vector<std::string> results;
  for (const auto& token : splitWords(normalizeApostrophes(trimmed))) {
    if (token.empty()) continue;
    // A single character that is neither a letter nor a number is punctuation here. A mark outside
    // the set is dropped. An allowed mark becomes its own result when nothing came before, and
    // otherwise is appended with no space, so "Hi, there" reads as hi's reading plus ",", a space,
    // then there's reading.
    if (text::characterCount(token) == 1 && !isJoiningCharacter(token)) {
      if (!allowedPunctuation_.contains(token)) continue;
      if (results.empty()) {
        results.push_back(token);
      } else {
        results.back() += token;
      }
      continue;
    }
    // A word with no reading is dropped; only an input where nothing at all is read becomes an
    // error.
    if (auto reading = resolveWord(token, true, fallback)) results.push_back(std::move(*reading));
  }
  std::string joinedResults;
  for (std::size_t index = 0; index < results.size(); ++index) {
    if (index > 0) joinedResults += ' ';
    joinedResults += results[index];
  }
  // For example, input made only of disallowed punctuation ends here.
  if (joinedResults.empty()) {
    throw ZoruviVovError::inputProcessingFailed("produced no phonemes for input '" + trimmed + "'");
  }
  return joinedResults;
}

std::string ZoruviVovEnglishPhonemizer::normalizeApostrophes(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (const auto character : text::characters(input)) {
    result += isMember(smartApostrophes, character) ? std::string_view("'") : character;
  }
  return result;
}

std::vector<std::string> ZoruviVovEnglishPhonemizer::splitWords(std::string_view input) {
  const auto characters = text::characters(input);
  std::vector<std::string> tokens;
  std::string current;
  // Clearing after the move makes sure current is empty, since a moved-from string's contents are
  // not specified.
  const auto emitCurrent = [&] {
    if (!current.empty()) tokens.push_back(std::move(current));
    current.clear();
  };
  for (std::size_t index = 0; index < characters.size(); ++index) {
    const auto character = characters[index];
    if (isWhitespaceCharacter(character)) {
      emitCurrent();
    } else if (character == "'") {
      const bool nextJoins = index + 1 < characters.size() && isJoiningCharacter(characters[index + 1]);
      if (!current.empty() && nextJoins) {
        current += character;
      } else if (!current.empty()) {
        emitCurrent();
        tokens.emplace_back("'");
      } else if (startsKnownLeadingApostropheWord(input, static_cast<std::size_t>(character.data() - input.data()))) {
        current += character;
      } else {
        tokens.emplace_back("'");
      }
    } else if (character == "-" || isJoiningCharacter(character)) {
      current += character;
    } else {
      emitCurrent();
      tokens.emplace_back(character);
    }
  }
  emitCurrent();
  return tokens;
}

bool ZoruviVovEnglishPhonemizer::startsKnownLeadingApostropheWord(std::string_view input, std::size_t offset) {
  // An apostrophe at the very end, or one not followed by a letter, cannot open a listed word.
  if (offset >= input.size()) return false;
  const auto rest = text::characters(input.substr(offset + 1));
  if (rest.empty() || !isLetterCharacter(rest.front())) return false;
  std::string run = "'";
  for (const auto character : rest) {
    if (!isLetterCharacter(character)) break;
    run += character;
  }
  return isMember(knownLeadingApostropheWords, text::lowercased(run));
}

// For example "Don't!" gives "don't" and "U.S." gives "us".
std::string ZoruviVovEnglishPhonemizer::normalizeKey(std::string_view word) {
  const std::string lowered = text::lowercased(word);
  std::string key;
  for (std::size_t offset = 0; offset < lowered.size();) {
    const char32_t scalar = text::decode(lowered, offset);
    if (scalar == U'\'' || text::isLetter(scalar) || text::isMark(scalar) || text::isDecimalDigit(scalar)) {
      text::appendScalar(key, scalar);
    }
  }
  return key;
}

std::optional<std::string> ZoruviVovEnglishPhonemizer::customEntry(const std::string& word,
                                                                   const std::string& key) const {
  // The exact word is tried before its key, so an entry for "US" wins over one for "us".
  if (const auto found = customLexicon_.find(word); found != customLexicon_.end()) return found->second;
  if (const auto found = customLexicon_.find(key); found != customLexicon_.end()) return found->second;
  return std::nullopt;
}

std::optional<std::string> ZoruviVovEnglishPhonemizer::resolveWord(const std::string& word, bool allowFallback,
                                                                   const Fallback& fallback) const {
  const std::string key = normalizeKey(word);
  const std::string lowered = text::lowercased(word);
  // Skips both lookups when no custom entries were given.
  if (!customLexicon_.empty()) {
    if (auto entry = customEntry(word, key)) return entry;
  }
  // The override list is checked on the exact word before the lexicon; if spelling fails, a
  // warning is logged and the lexicon is tried next.
  if (EnglishInitialisms::letterNameOverrides().contains(word)) {
    if (auto spelled = spellAsLetterNames(word)) return spelled;
    englishPhonemizerLogger().warning("Letter-name override '" + word +
                                      "' unspellable (missing per-letter lexicon entries); "
                                      "falling back to the bundled pronunciation");
  }
  if (auto reading = lookupMisakiWord(word)) return reading;
  // Other initialism candidates are spelled only when the lexicon has no entry for them.
  if (EnglishInitialisms::isCandidate(word)) {
    if (auto spelled = spellAsLetterNames(word)) return spelled;
  }
  // For a hyphenated word this runs before the piece split, so a whole-word entry for the stem is
  // preferred to reading the pieces one by one.
  if (auto reading = resolveWholeCompoundPossessive(word, lowered)) return reading;
  if (word.find('-') != std::string::npos) {
    if (auto reading = resolveHyphenatedCompound(word, allowFallback, fallback)) return reading;
  }
  if (auto reading = resolvePossessive(word, lowered, fallback)) return reading;
  // The fallback is used only at the top level or for hyphen pieces, never for possessive stems,
  // and never for an empty key.
  if (!allowFallback || key.empty() || !fallback) return std::nullopt;

  std::optional<std::vector<std::string>> tokens;
  // Fallback errors are logged and rethrown, so the whole phonemize call fails.
  try {
    tokens = fallback(key);
  } catch (const platform::Error& error) {
    englishPhonemizerLogger().warning("G2P failed on word '" + key + "': " + error.localizedDescription());
    throw;
  } catch (const std::exception& error) {
    englishPhonemizerLogger().warning("G2P failed on word '" + key + "': " + error.what());
    throw;
  }
  // None or an empty token list skips the word with a warning and no exception.
  if (!tokens || tokens->empty()) {
    englishPhonemizerLogger().warning("G2P returned nil for word '" + key + "' \u2014 skipping");
    return std::nullopt;
  }
  return joined(*tokens);
}

// Order: the case-sensitive table with the exact word and then the key, then the lower-cased table
// with the lower-cased word and then the key.
std::optional<std::string> ZoruviVovEnglishPhonemizer::lookupMisakiWord(const std::string& word) const {
  const std::string key = normalizeKey(word);
  // The first entry found decides, even one left without tokens.
  const auto readingOf = [](const std::vector<std::string>& tokens) -> std::optional<std::string> {
    if (tokens.empty()) return std::nullopt;
    return joined(tokens);
  };
  if (!caseSensitiveWordToPhonemes_.empty()) {
    for (const auto& candidate : {word, key}) {
      if (const auto found = caseSensitiveWordToPhonemes_.find(candidate); found != caseSensitiveWordToPhonemes_.end()) {
        return readingOf(found->second);
      }
    }
  }
  if (!wordToPhonemes_.empty()) {
    for (const auto& candidate : {text::lowercased(word), key}) {
      if (const auto found = wordToPhonemes_.find(candidate); found != wordToPhonemes_.end()) {
        return readingOf(found->second);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> ZoruviVovEnglishPhonemizer::spellAsLetterNames(const std::string& word) const {
  // Each character needs its own non-empty case-sensitive entry, so "AI" reads as the entries of
  // "A" and "I" separated by a space; one missing letter gives none.
  if (word.empty() || caseSensitiveWordToPhonemes_.empty()) return std::nullopt;
  std::string spelled;
  for (const auto character : text::characters(word)) {
    const auto found = caseSensitiveWordToPhonemes_.find(std::string(character));
    if (found == caseSensitiveWordToPhonemes_.end() || found->second.empty()) return std::nullopt;
    if (!spelled.empty()) spelled += ' ';
    spelled += joined(found->second);
  }
  return spelled;
}

std::optional<std::string> ZoruviVovEnglishPhonemizer::resolveWholeCompoundPossessive(const std::string& word,
                                                                                      const std::string& lowered) const {
  // For "mother-in-law's" the stem "mother-in-law" is looked up whole in the custom entries and
  // then the lexicon, with no fallback; a miss lets the piece split try next.
  if (word.find('-') == std::string::npos || !endsWithPossessiveS(lowered)) return std::nullopt;
  const auto stem = possessiveStem(word);
  if (!stem) return std::nullopt;
  auto base = customEntry(*stem, normalizeKey(*stem));
  if (!base) base = lookupMisakiWord(*stem);
  if (!base || base->empty()) return std::nullopt;
  return withPossessiveSuffix(*base);
}

std::optional<std::string> ZoruviVovEnglishPhonemizer::resolveHyphenatedCompound(const std::string& word,
                                                                                 bool allowFallback,
                                                                                 const Fallback& fallback) const {
  // Empty pieces from leading, trailing or doubled hyphens are dropped. For "a-b": end 1 gives
  // "a", start 2; end 3 gives "b", start 4 ends the loop. "a--b" gives "a" and "b", while "-x"
  // gives only "x" and so none.
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= word.size()) {
    const auto end = std::min(word.find('-', start), word.size());
    if (end > start) pieces.push_back(word.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.size() < 2) return std::nullopt;
  std::string reading;
  for (const auto& piece : pieces) {
    // Each piece is read with the caller's allowFallback and may itself be possessive; one
    // unreadable piece fails the whole compound.
    const auto pieceReading = resolveWord(piece, allowFallback, fallback);
    if (!pieceReading || pieceReading->empty()) return std::nullopt;
    if (!reading.empty()) reading += ' ';
    reading += *pieceReading;
  }
  return reading;
}

std::optional<std::string> ZoruviVovEnglishPhonemizer::resolvePossessive(const std::string& word,
                                                                         const std::string& lowered,
                                                                         const Fallback& fallback) const {
  // The limit needs more than two characters, so "'s" alone is refused while "x's" is tried. The
  // stem is read without the fallback, so "cat's" is read only when "cat" has a reading of its
  // own.
  if (text::characterCount(lowered) <= 2 || !endsWithPossessiveS(lowered)) return std::nullopt;
  const auto stem = possessiveStem(word);
  if (!stem) return std::nullopt;
  const auto base = resolveWord(*stem, false, fallback);
  if (!base || base->empty()) return std::nullopt;
  return withPossessiveSuffix(*base);
}

}  // namespace quenvox
