// The sentence driver of SpanishG2P: tokens, stress classes, acronyms, lexicon readings and
// the allophones that reach across word boundaries.

#include "Quenvox/TTS/ZoruviVov/G2P/Spanish/SpanishG2P.hpp"

#include <algorithm>
#include <array>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/RomanceText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/ZoruviVovLexicon.hpp"

namespace quenvox::SpanishG2P {

namespace {

namespace UT = platform::UnicodeText;
using namespace RomanceText;

// Compared against the lower-cased word. A listed word gets Stress::none unless a pause mark
// follows it. Stress below primary also skips the lexicon and gets no stress mark from
// phonemizeWord.
constexpr std::array<std::string_view, 34> unstressedWords{
    "de", "la", "el",  "en", "que", "y",   "los", "a",   "las", "se",    "del", "con", "su", "por", "o",  "al", "sus",
    "si", "lo", "le",  "sin", "tras", "e", "quien", "u", "nos", "mis",   "me",  "te",  "mi", "tu",  "tus", "les", "os"};
// These words get Stress::secondary. A following pause mark still raises them to primary, which
// then lets the lexicon supply their reading.
constexpr std::array<std::string_view, 21> secondaryWords{
    "para",  "como",  "entre",   "pero",  "cuando",   "sobre",   "desde",    "hacia", "hasta",   "quienes", "bajo",
    "aunque", "donde", "mientras", "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante", "cuanto"};
// join removes the spaces before these, so each one sticks to the word before it; a space still
// follows it.
constexpr std::array<std::string_view, 10> attachLeft{",", ".", "!", "?", ";", ":", "…", ")", "»", "”"};
// join adds no space after these, so the next word sticks to them. phonemize turns « into “ before
// tokenizing, so from that path only the curly quote reaches this table.
constexpr std::array<std::string_view, 5> attachRight{"¿", "¡", "(", "«", "“"};

struct LetterName {
  char32_t letter;
  std::string_view name;
};
// isAcronym requires every letter to appear here, and spell reads each name through phonemizeWord.
// Keys are lower case, so callers look up lower-cased text.
constexpr std::array<LetterName, 27> letterNames{{
    {U'a', "a"},   {U'b', "be"},  {U'c', "ce"},  {U'd', "de"},   {U'e', "e"},   {U'f', "efe"}, {U'g', "ge"},
    {U'h', "ache"}, {U'i', "i"},  {U'j', "jota"}, {U'k', "ka"},  {U'l', "ele"}, {U'm', "eme"}, {U'n', "ene"},
    {U'ñ', "eñe"}, {U'o', "o"},   {U'p', "pe"},  {U'q', "cu"},   {U'r', "ere"}, {U's', "ese"}, {U't', "te"},
    {U'u', "u"},   {U'v', "uve"}, {U'w', "uvedoble"}, {U'x', "equis"}, {U'y', "igriega"}, {U'z', "zeta"},
}};

// In applyAllophones, a previous phone from this set keeps b d ɡ as stops.
constexpr std::u32string_view nasals = U"mnɲŋ";
// Besides plain vowels, this holds the one-symbol diphthong spellings I A W and the ɪ ʊ that
// nucleus writes. A d or ɡ placed before them therefore still counts as opening to a vowel.
constexpr std::u32string_view vocalicPhones = U"aeiouɛIAWOɪʊ";
constexpr char32_t primaryMark = U'ˈ';
constexpr char32_t secondaryMark = U'ˌ';

bool isMark(char32_t c) { return c == primaryMark || c == secondaryMark; }

// Takes one character of text. It yields nothing unless the character decodes to exactly one
// scalar, so a base letter followed by a combining mark has no name.
std::optional<std::string_view> letterName(std::string_view character) {
  std::size_t offset = 0;
  const char32_t letter = UT::decode(character, offset);
  if (offset != character.size()) return std::nullopt;
  for (const auto& entry : letterNames)
    if (entry.letter == letter) return entry.name;
  return std::nullopt;
}

enum class ItemKind { word, acronym, punctuation };

// One token after classification. For words, `text` is already lower-cased and `stress` is the
// class chosen from the tables. For punctuation, `stress` is never read.
struct Item {
  ItemKind kind;
  std::string text;
  Stress stress;
};

}  // namespace

// A character joins the current word when its first scalar is a letter, so combining marks travel
// with their letter. Digits are dropped rather than read. Example: "¿Qué 3?" gives "¿", "Qué",
// "?".
std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::string word;
  // The clear after the move is needed because a moved-from string is only valid, not necessarily
  // empty.
  const auto endWord = [&] {
    if (!word.empty()) tokens.push_back({std::move(word), true});
    word.clear();
  };
  for (const std::string_view character : UT::characters(text)) {
    const char32_t first = UT::firstScalar(character);
    if (UT::isLetter(first)) {
      word += character;
      continue;
    }
    endWord();
    if (UT::isWhitespace(first) || UT::hasNumericType(first) || character == "_") continue;
    tokens.push_back({std::string(character), false});
  }
  endWord();
  return tokens;
}

// The first test accepts only words that uppercasing leaves unchanged and lowercasing changes.
// Such a word has a cased letter and no lower-case letter. Examples: "PP" gives true, "ONU" and
// "BBVA" give false because they contain vowels, and "Y" gives false.
bool isAcronym(std::string_view word) {
  if (word != UT::uppercased(word) || word == UT::lowercased(word)) return false;
  const std::string lowerWord = UT::lowercased(word);
  const auto letters = UT::characters(lowerWord);
  std::vector<std::string> lower(letters.begin(), letters.end());
  if (!std::all_of(lower.begin(), lower.end(), [](const std::string& c) { return letterName(c).has_value(); }))
    return false;
  const auto isVowelOrY = [](const std::string& c) {
    const char32_t letter = UT::firstScalar(c);
    return isVowelLetter(letter) || letter == U'y';
  };
  if (lower.size() == 1) return !isVowelOrY(lower[0]);
  if (lower.size() <= 5) return std::none_of(lower.begin(), lower.end(), isVowelOrY);
  return false;
}

// Each name is phonemized with primary stress, then ˈ becomes ˌ in every name but the last. The
// names are joined with no space. Example: "PP" gives "pˈe" twice, which becomes "pˌepˈe". Letters
// without a name are skipped.
std::string spell(std::string_view word) {
  std::vector<std::string> names;
  const std::string lower = UT::lowercased(word);
  for (const std::string_view character : UT::characters(lower))
    if (const auto name = letterName(character)) names.push_back(phonemizeWord(*name, Stress::primary));
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i)
    out += i + 1 < names.size() ? replaced(names[i], "ˈ", "ˌ") : names[i];
  return out;
}

// Stress marks are copied through and skipped when finding the next phone. `previous` becomes each
// emitted phone, so context chains inside the word. With `firstPhoneOnly`, every phone after the
// first non-mark one is copied unchanged.
std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous, bool firstPhoneOnly) {
  const std::u32string p = scalars(phonemes);
  std::string out;
  bool handled = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char32_t phone = p[i];
    if (isMark(phone) || (firstPhoneOnly && handled)) {
      UT::appendScalar(out, phone);
      continue;
    }
    handled = true;
    std::optional<char32_t> next;
    for (std::size_t j = i + 1; j < p.size(); ++j) {
      if (!isMark(p[j])) {
        next = p[j];
        break;
      }
    }
    // After a pause or a nasal, b d ɡ stay stops.
    const bool guarded = !previous || contains(nasals, *previous);
    // b softens whenever the next phone is not t, including at word end. d and ɡ soften only
    // before a vowel, a liquid or a glide. Example: previous a with "boca" gives "βoka".
    const bool opensToVowel = next && (contains(vocalicPhones, *next) || contains(U"ɾlwjr", *next));
    std::u32string result(1, phone);
    switch (phone) {
      case U'b':
        if (!guarded && next != U't') result = U"β";
        break;
      case U'd':
        if (!guarded && opensToVowel) result = U"ð";
        break;
      case U'ɡ':
        if (!guarded && opensToVowel) result = U"ɣ";
        break;
      // The test uses the next phone as written, before that phone is itself rewritten. So in
      // "ambos" the b still counts as b here.
      case U'n':
        if (next && contains(U"bpf", *next))
          result = U"m";
        else if (next && contains(U"ɡx", *next))
          result = U"ŋ";
        break;
      case U'p':
        if (next == U't') result = U"pː";
        break;
      default: break;
    }
    for (const char32_t c : result) UT::appendScalar(out, c);
    previous = result.back();
  }
  return out;
}

// Every scalar other than ˈ and ˌ is copied byte for byte.
std::string stripStress(std::string_view phonemes) {
  std::string out;
  for (std::size_t offset = 0; offset < phonemes.size();) {
    const std::size_t start = offset;
    if (!isMark(UT::decode(phonemes, offset))) out.append(phonemes.substr(start, offset - start));
  }
  return out;
}

// Punctuation in neither table gets a space on both sides. Example: "a", ",", "¿", "b" gives "a,
// ¿b". The final trim removes the trailing space.
std::string join(const std::vector<std::pair<bool, std::string>>& entries) {
  std::string out;
  for (const auto& [isWord, text] : entries) {
    if (isWord) {
      out.append(text).append(" ");
    } else if (among(attachLeft, text)) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out.append(text).append(" ");
    } else if (among(attachRight, text)) {
      out.append(text);
    } else {
      out.append(text).append(" ");
    }
  }
  return std::string(UT::trimmedWhitespace(out));
}

std::string phonemize(std::string_view text, const ZoruviVovLexicon& lexicon) {
  // NFC makes accented letters single scalars, as the letter tables expect. Replacing the
  // apostrophe with a space splits "l'agua" into two words.
  std::string normalized = replaced(replaced(replaced(UT::nfc(text), "«", "“"), "»", "”"), "'", " ");
  const std::vector<Token> tokens = tokenize(normalized);

  std::vector<Item> items;
  items.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (!token.isWord) {
      items.push_back({ItemKind::punctuation, token.text, Stress::primary});
      continue;
    }
    std::string lower = UT::lowercased(token.text);
    Stress stress = among(unstressedWords, lower) ? Stress::none
                    : among(secondaryWords, lower) ? Stress::secondary
                                                   : Stress::primary;
    // Before a pause, and at the end, every word carries the stress.
    const std::string_view nextText = i + 1 < tokens.size() ? std::string_view(tokens[i + 1].text) : ".";
    if (among(pauseMarks, nextText)) stress = Stress::primary;
    // isAcronym must see the original casing, which is lost once the text is lower-cased.
    items.push_back({isAcronym(token.text) ? ItemKind::acronym : ItemKind::word, std::move(lower), stress});
  }

  std::vector<std::pair<bool, std::string>> output;
  // Empty at the start and after a pause mark. b d ɡ then stay stops, and the adjustment across
  // the word boundary is skipped.
  std::optional<char32_t> previous;
  for (const Item& item : items) {
    if (item.kind == ItemKind::punctuation) {
      output.emplace_back(false, item.text);
      if (among(pauseMarks, item.text)) previous.reset();
      continue;
    }
    std::string phonemes;
    bool fromLexicon = false;
    if (item.kind == ItemKind::acronym) {
      phonemes = spell(item.text);
    } else if (const auto entry = item.stress == Stress::primary ? lexicon.lookup(item.text) : std::nullopt) {
      phonemes = std::string(*entry);
      fromLexicon = true;
    } else {
      // "y" reaches this branch only without a lexicon reading, and then reads as "i" with no
      // stress mark, even where a pause raised it to primary.
      phonemes = item.text == "y" ? "i" : phonemizeWord(item.text, item.stress);
    }
    // A lexicon reading keeps its inner phones exactly as written; only its first phone reacts to
    // the word before it.
    std::string out = applyAllophones(phonemes, previous, fromLexicon);
    const std::string plain = stripStress(out);

    // The last phone of the word before adjusts to this word's first.
    if (previous && !output.empty() && output.back().first && !plain.empty()) {
      const char32_t first = UT::firstScalar(plain);
      std::string& before = output.back().second;
      const char32_t last = UT::lastScalar(before);
      const auto replaceLast = [&](std::string_view with) { before.replace(UT::lastScalarStart(before), 1, with); };
      if (last == U'n' && (first == U'p' || first == U'b'))
        replaceLast("m");
      else if (last == U'n' && (first == U'ɡ' || first == U'x'))
        replaceLast("ŋ");
      else if (last == U'd' && contains(U"aeiou", first))
        replaceLast("ð");
    }
    output.emplace_back(true, std::move(out));
    // A word with no phones leaves the earlier context in place.
    if (!plain.empty()) previous = UT::lastScalar(plain);
  }
  return join(output);
}

}  // namespace quenvox::SpanishG2P
