/*
 * Turns Japanese text into the romanised phoneme string for the voices. normalize rewrites the
 * text first: a wave dash before a digit becomes から, the small katakana extensions become
 * full-size katakana, the text is NFKC-folded and each run of ASCII digits is replaced by its
 * hiragana reading. The tokenizer's words are then read as hiragana and given a category, and runs
 * that together form a listed word are merged. Each word is romanised with spacing decided by
 * brackets and punctuation. Finally spaces are collapsed, parentheses become guillemets and spaces
 * beside a glottal stop are removed.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseCutlet.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseNumberReader.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseTokenizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseWordList.hpp"

namespace quenvox::JapaneseCutlet {

namespace {

namespace Text = platform::UnicodeText;

// With the standard character definitions, the unknown-word category of katakana.
constexpr int katakanaCategory = 7;

// One romanised word and whether a space follows it.
struct Token {
  // The romanised text of one merged word; the original surface is not kept here, so bracket tests
  // on it happen before the Token is built.
  std::string surface;
  bool space = false;
};

// Linear search; the sets are a handful of entries.
template <std::size_t N>
bool isOneOf(std::string_view value, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// Brackets are recognised either on the original surface (Japanese corner brackets, guillemets) or
// on the romanised result (ASCII brackets), so both spellings get the same spacing.
constexpr std::array<std::string_view, 3> openingSurfaces{"「", "『", "«"};
constexpr std::array<std::string_view, 2> openingRomaji{"(", "["};
constexpr std::array<std::string_view, 3> closingSurfaces{"」", "』", "»"};
// Closing brackets and sentence punctuation attach to the word before them and are followed by a
// space.
constexpr std::array<std::string_view, 7> closingRomaji{"]", ")", ".", ",", "?", "!", ":"};
// After these a space before a glottal stop stays; before these a space after one stays.
constexpr std::array<std::string_view, 11> keepSpaceAfter{"!", "\"", ",", ".", ":", ";", "?", "»", "—", "…", "”"};
constexpr std::array<std::string_view, 3> keepSpaceBefore{"\"", "«", "“"};

// Only single-byte '0' to '9'; normalize runs this after NFKC, which has already folded full-width
// digits to ASCII.
bool isAsciiDigit(std::string_view character) { return character.size() == 1 && character[0] >= '0' && character[0] <= '9'; }

// U+301C is the wave dash and U+FF5E the full-width tilde; both are used between numbers to mark a
// range.
bool isWaveDash(std::string_view character) { return character == "\u301C" || character == "\uFF5E"; }

// Joins runs of words of one category whose surfaces together are a listed word; a merged word
// keeps the category of its first word.
std::vector<Word> mergedWords(const std::vector<Word>& words, const JapaneseWordList& list) {
  // Greedy longest match from each position. Example: for the surfaces 東, 京 and 都 of one category,
  // prefixBytes becomes 3, 6, 9 (if longestBytes is at least 9); 東京都 is tried first, and if only
  // 東京 is listed, take is 2 and 都 starts the next run.
  std::vector<Word> merged;
  std::vector<std::size_t> prefixBytes;
  for (std::size_t index = 0; index < words.size();) {
    // Only joins no longer than the longest listed word can match, so the run is measured up
    // to that length and its prefixes tried from the longest down.
    std::string joined;
    prefixBytes.clear();
    // When the first word alone is longer than longestBytes, the run stays empty, the prefix loop
    // does not run and take stays 1, so the word passes through unmerged.
    std::size_t end = index;
    while (end < words.size() && words[end].charType == words[index].charType &&
           joined.size() + words[end].surface.size() <= list.longestBytes()) {
      joined += words[end].surface;
      prefixBytes.push_back(joined.size());
      ++end;
    }
    std::size_t take = 1;
    for (std::size_t count = prefixBytes.size(); count >= 1; --count) {
      if (list.contains(std::string_view(joined).substr(0, prefixBytes[count - 1]))) {
        take = count;
        break;
      }
    }
    // The merged word is a copy of the first one, so its category and any other fields come from
    // it; only surface and hira are concatenated.
    Word word = words[index];
    for (std::size_t next = index + 1; next < index + take; ++next) {
      word.surface += words[next].surface;
      word.hira += words[next].hira;
    }
    merged.push_back(std::move(word));
    index += take;
  }
  return merged;
}

// Each token normally carries a space after it; an opening bracket instead sets the space on the
// token before it, and a closing mark clears that space and sets its own.
std::vector<Token> romajiTokens(const std::vector<Word>& words, const JapaneseWordList& list) {
  std::vector<Token> tokens;
  for (const auto& word : mergedWords(words, list)) {
    Token token{romajiWord(word), false};
    if (isOneOf(word.surface, openingSurfaces) || isOneOf(token.surface, openingRomaji)) {
      if (!tokens.empty()) tokens.back().space = true;
    } else if (isOneOf(word.surface, closingSurfaces) || isOneOf(token.surface, closingRomaji)) {
      if (!tokens.empty()) tokens.back().space = false;
      token.space = true;
    } else {
      // A word that romanises to a lone space gets no extra space after it.
      token.space = token.surface != " ";
    }
    tokens.push_back(std::move(token));
  }
  for (auto& token : tokens) {
    // Every っ left in a romanised surface is erased; the search restarts at the same offset
    // because erasing shifts the rest of the string left.
    for (auto at = token.surface.find("っ"); at != std::string::npos; at = token.surface.find("っ", at)) {
      token.surface.erase(at, std::string_view("っ").size());
    }
  }
  return tokens;
}

// A word-final glottal stop joins the next word, and one that starts a word joins the word
// before, unless punctuation or a quote stands on the other side of the space.
std::string removingSpacesAroundGlottalStop(std::string_view text) {
  // Works on characters, not bytes, so the neighbours of a space are whole characters. Example: "a
  // ʔb" becomes "aʔb", but ". ʔb" keeps its space because "." is in keepSpaceAfter.
  const auto characters = Text::characters(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t index = 0; index < characters.size(); ++index) {
    const auto character = characters[index];
    if (character == " ") {
      const std::string_view previous = index > 0 ? characters[index - 1] : std::string_view();
      const std::string_view next = index + 1 < characters.size() ? characters[index + 1] : std::string_view();
      // A space at the very start of the text is kept even before a glottal stop, since there is
      // no word to join.
      if (next == "ʔ" && !previous.empty() && !isOneOf(previous, keepSpaceAfter)) continue;
      // A space after a glottal stop at the end of the text is always dropped.
      if (previous == "ʔ" && (next.empty() || !isOneOf(next, keepSpaceBefore))) continue;
    }
    out += character;
  }
  return out;
}

}  // namespace

// Maps the small katakana of the phonetic-extensions block (U+31F0 to U+31FF) to their full-size
// forms; the table is built on the first call and shared after that.
const std::map<char32_t, char32_t>& katakanaPhoneticExtensions() {
  static const std::map<char32_t, char32_t> table{
      {U'\u31F0', U'ク'}, {U'\u31F1', U'シ'}, {U'\u31F2', U'ス'}, {U'\u31F3', U'ト'}, {U'\u31F4', U'ヌ'}, {U'\u31F5', U'ハ'},
      {U'\u31F6', U'ヒ'}, {U'\u31F7', U'フ'}, {U'\u31F8', U'ヘ'}, {U'\u31F9', U'ホ'}, {U'\u31FA', U'ム'}, {U'\u31FB', U'ラ'},
      {U'\u31FC', U'リ'}, {U'\u31FD', U'ル'}, {U'\u31FE', U'レ'}, {U'\u31FF', U'ロ'},
  };
  return table;
}

// True only when the character is exactly one scalar and that scalar is a decimal digit; a digit
// followed by a combining mark fails.
bool isDecimalDigit(std::string_view character) {
  std::size_t offset = 0;
  const char32_t scalar = Text::decode(character, offset);
  return !character.empty() && offset == character.size() && Text::isDecimalDigit(scalar);
}

// Half-width forms in U+FF61 to U+FF9F are collected into runs and NFKC-normalised as a run, so a
// half-width kana and the half-width sound mark after it fold into one full-width kana. A
// full-width tilde directly before a decimal digit becomes the wave dash U+301C; every other
// scalar is copied unchanged.
std::string foldingHalfWidthForms(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string pending;  // a run of half-width forms, normalised whole so kana and sound marks join
  const auto flush = [&] {
    if (pending.empty()) return;
    out += Text::nfkc(pending);
    pending.clear();
  };
  for (std::size_t offset = 0; offset < text.size();) {
    const char32_t scalar = Text::decode(text, offset);
    if (scalar >= 0xFF61 && scalar <= 0xFF9F) {
      Text::appendScalar(pending, scalar);
      continue;
    }
    flush();
    // The lookahead decodes into a copy of the offset, so the digit itself is still copied on the
    // next pass.
    if (scalar == 0xFF5E && offset < text.size()) {
      std::size_t after = offset;
      if (Text::isDecimalDigit(Text::decode(text, after))) {
        Text::appendScalar(out, 0x301C);
        continue;
      }
    }
    Text::appendScalar(out, scalar);
  }
  flush();
  return out;
}

// The range dash must be replaced before NFKC, which would otherwise fold the full-width tilde
// into an ASCII tilde that isWaveDash no longer matches. Example: "3〜5" becomes "3から5", then a
// space and the reading of 3, から, and a space and the reading of 5.
std::string normalize(std::string_view text) {
  std::string marked;
  marked.reserve(text.size());
  const auto characters = Text::characters(text);
  for (std::size_t index = 0; index < characters.size(); ++index) {
    const auto character = characters[index];
    if (isWaveDash(character) && index + 1 < characters.size() && isDecimalDigit(characters[index + 1])) {
      marked += "から";
      continue;
    }
    std::size_t offset = 0;
    const char32_t scalar = Text::decode(character, offset);
    const auto& extensions = katakanaPhoneticExtensions();
    // The extension is replaced only when the character is that single scalar, so a character with
    // combining marks is copied as is.
    if (const auto found = extensions.find(scalar); offset == character.size() && found != extensions.end()) {
      Text::appendScalar(marked, found->second);
      continue;
    }
    marked += character;
  }
  const std::string compatible = Text::nfkc(marked);
  std::string out;
  out.reserve(compatible.size() * 2);
  std::string digits;
  const auto flush = [&] {
    if (digits.empty()) return;
    // The space keeps the number's reading apart from the text before it for the tokenizer.
    out += ' ';
    out += JapaneseNumberReader::hiragana(digits);
    digits.clear();
  };
  for (const auto character : Text::characters(compatible)) {
    if (isAsciiDigit(character)) {
      digits += character;
      continue;
    }
    flush();
    out += character;
  }
  flush();
  return out;
}

std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer, const JapaneseWordList& list) {
  // Empty text gives an empty string without calling the tokenizer.
  if (text.empty()) return {};
  std::vector<Word> words;
  for (auto& token : tokenizer.tokenize(normalize(text))) {
    // The pronunciation is preferred, then the kana reading, then the surface itself for words
    // with neither.
    const std::string& reading = !token.pron.empty() ? token.pron : !token.kana.empty() ? token.kana : token.surface;
    // Known words and unknown katakana are read from their reading; other unknown words keep
    // their category, so only symbols and plain ASCII survive.
    const int category = !token.isUnknown || token.charType == katakanaCategory ? readingCategory : token.charType;
    // Readings in katakana are turned into hiragana before romanisation.
    std::string hira = katakanaToHiragana(reading);
    words.push_back({std::move(token.surface), std::move(hira), category});
  }
  std::string spaced;
  for (const auto& token : romajiTokens(words, list)) {
    spaced += token.surface;
    if (token.space) spaced += ' ';
  }
  std::string joined;
  joined.reserve(spaced.size());
  // Splits on single spaces and joins the non-empty pieces with one space, which collapses runs of
  // spaces and drops spaces at both ends. Example: "a  b " becomes "a b".
  for (std::size_t start = 0; start < spaced.size();) {
    const auto space = std::min(spaced.find(' ', start), spaced.size());
    if (space > start) {
      if (!joined.empty()) joined += ' ';
      joined.append(spaced, start, space - start);
    }
    start = space + 1;
  }
  std::string quoted;
  quoted.reserve(joined.size());
  // A byte loop is enough here because UTF-8 continuation bytes never equal an ASCII parenthesis.
  for (const char byte : joined) {
    if (byte == '(') {
      quoted += "«";
    } else if (byte == ')') {
      quoted += "»";
    } else {
      quoted += byte;
    }
  }
  return removingSpacesAroundGlottalStop(quoted);
}

}  // namespace quenvox::JapaneseCutlet
