/*
 * Finds pronunciations for words the lexicon lacks by reusing lexicon rows where it can. oovPron
 * tries, in order: possessive and plural endings on a lexicon stem; a word that uppercasing leaves
 * unchanged, read as letters; and a split into case-separated parts. In that split, each part is
 * read as a lexicon row, as a single letter name, or by recursion. A word that gives fewer than
 * two parts is spelled letter by letter, with names from the lexicon's letters table re-stressed
 * by letterNameWithStress.
 */
#include "Quenvox/TTS/LuxTts/G2p/LuxTtsOutOfLexicon.hpp"

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::LuxTtsOutOfLexicon {

namespace U = platform::UnicodeText;

namespace {

bool among(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

bool characterIsUpper(std::string_view character) { return U::isUppercase(U::firstScalar(character)); }
bool characterIsLower(std::string_view character) { return U::isLowercase(U::firstScalar(character)); }
bool characterIsLetter(std::string_view character) { return U::isLetter(U::firstScalar(character)); }

// Lowercases the word, then turns each three-byte U+2019 into an ASCII apostrophe.
std::string straightLower(std::string_view word) {
  std::string lower = U::lowercased(word);
  std::string text;
  for (std::size_t i = 0; i < lower.size();) {
    if (lower.compare(i, 3, "\u2019") == 0) {
      text += '\'';
      i += 3;
    } else {
      text += lower[i++];
    }
  }
  return text;
}

// A letter that is missing from the table yields just the stress mark.
std::string letterName(const LuxTtsLexicon& lexicon, const std::string& letter, std::string_view mark) {
  const auto& letters = lexicon.tables().letters;
  const auto found = letters.find(letter);
  return letterNameWithStress(found == letters.end() ? std::string_view() : std::string_view(found->second), mark);
}

}  // namespace

bool isVowelScalar(char32_t c) { return among(c, U"aeiou\u00E6\u0251\u0250\u0254\u0259\u025B\u025C\u026A\u028A\u028C\u0289\u0252\u025A\u1D7B"); }
bool isStressMark(char32_t c) { return c == U'\u02C8' || c == U'\u02CC'; }
bool isSibilant(char32_t c) { return among(c, U"sz\u0283\u0292"); }
bool isVoiceless(char32_t c) { return among(c, U"ptkf\u03B8s\u0283"); }

// The sibilant test comes first because "s" is in both classes: "kæt" becomes "kæts", but "bʌs"
// becomes "bʌsɪz".
std::string suffixS(std::string_view pronunciation) {
  if (pronunciation.empty()) return {};
  const char32_t last = U::lastScalar(pronunciation);
  std::string result(pronunciation);
  result += isSibilant(last) ? "\u026Az" : isVoiceless(last) ? "s" : "z";
  return result;
}

// Walks the name one scalar at a time, dropping stress marks and noting where the first vowel
// lands in the stripped copy, which is where the mark goes. For example, "biː" with "ˈ" gives
// "bˈiː".
std::string letterNameWithStress(std::string_view name, std::string_view mark) {
  std::string bare;
  std::size_t firstVowel = std::string::npos;
  for (std::size_t offset = 0; offset < name.size();) {
    const std::size_t start = offset;
    const char32_t scalar = U::decode(name, offset);
    if (isStressMark(scalar)) continue;
    if (firstVowel == std::string::npos && isVowelScalar(scalar)) firstVowel = bare.size();
    bare.append(name.substr(start, offset - start));
  }
  bare.insert(firstVowel == std::string::npos ? 0 : firstVowel, mark);
  return bare;
}

// Keeps only the letters of the lowercased word, so digits and punctuation are silent. Every
// letter except the last gets secondary stress and the last gets primary, so "ab" is a's name with
// "ˌ" followed by b's name with "ˈ".
std::string spellLetters(const LuxTtsLexicon& lexicon, std::string_view word) {
  std::vector<std::string> letters;
  const std::string lowered = U::lowercased(word);
  for (const auto character : U::characters(lowered)) {
    if (characterIsLetter(character)) letters.emplace_back(character);
  }
  std::string spelled;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    spelled += letterName(lexicon, letters[i], i + 1 == letters.size() ? primaryStress : secondaryStress);
  }
  return spelled;
}

// Splits at case changes. A run of capitals followed by a lowercase letter or apostrophe gives up
// its last capital to start the next part, so "XMLParser" yields "XML" and "Parser", and "iPhone"
// yields "i" and "Phone".
std::vector<std::string> camelParts(std::string_view word) {
  const auto characters = U::characters(word);
  std::vector<std::string> parts;
  std::string current;
  const auto lowerOrApostrophe = [&](std::size_t i) { return characterIsLower(characters[i]) || characters[i] == "'"; };
  std::size_t i = 0;
  while (i < characters.size()) {
    if (characterIsUpper(characters[i])) {
      std::size_t end = i;
      while (end < characters.size() && characterIsUpper(characters[end])) ++end;
      std::string run;
      for (std::size_t k = i; k < end; ++k) run += characters[k];
      if (end == characters.size() || !lowerOrApostrophe(end)) {
        parts.push_back(run);
        current.clear();
      } else {
        if (end - i > 1) parts.push_back(run.substr(0, run.size() - characters[end - 1].size()));
        current = std::string(characters[end - 1]);
      }
      i = end;
      continue;
    }
    current += characters[i++];
    while (i < characters.size() && lowerOrApostrophe(i)) current += characters[i++];
    parts.push_back(current);
    current.clear();
  }
  if (!current.empty()) parts.push_back(current);
  std::erase_if(parts, [](const std::string& part) { return part.empty(); });
  return parts;
}

// Possessives ("'s", "s'") and then a plain final "s" are tried against the lexicon stem, and the
// matching suffix is added to the stem's mid form. Only a word longer than the ending qualifies.
std::string oovPron(const LuxTtsLexicon& lexicon, std::string_view word) {
  const std::string lw = straightLower(word);
  for (const std::string_view suffix : {std::string_view("'s"), std::string_view("s'")}) {
    if (lw.size() > suffix.size() && lw.ends_with(suffix)) {
      if (const auto* row = lexicon.lookup(lw.substr(0, lw.size() - suffix.size()))) return suffixS(row->mid);
    }
  }
  if (lw.size() > 1 && lw.ends_with('s')) {
    if (const auto* row = lexicon.lookup(lw.substr(0, lw.size() - 1))) return suffixS(row->mid);
  }
  // A word of at least two characters that uppercasing leaves unchanged and that has no straight
  // apostrophe is spelled out, so "NASA" is read as four letters.
  if (U::characterCount(word) >= 2 && U::uppercased(word) == word && word.find('\'') == std::string_view::npos) {
    return spellLetters(lexicon, word);
  }
  const auto parts = camelParts(word);
  // A single part means the case split found nothing, so the whole word is spelled.
  if (parts.size() < 2) return spellLetters(lexicon, word);
  std::string pronunciation;
  for (const auto& part : parts) {
    if (!pronunciation.empty()) pronunciation += ' ';
    // A lone letter, such as the "i" of "iPhone", takes its letter name with primary stress. Other
    // parts use the lexicon's mid form or recurse, and the parts are joined by spaces.
    if (U::characterCount(part) == 1 && characterIsLetter(part)) {
      pronunciation += letterName(lexicon, U::lowercased(part), primaryStress);
    } else if (const auto* row = lexicon.lookup(part)) {
      pronunciation += row->mid;
    } else {
      pronunciation += oovPron(lexicon, part);
    }
  }
  return pronunciation;
}

}  // namespace quenvox::LuxTtsOutOfLexicon
