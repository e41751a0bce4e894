/*
 * Turns one pinyin syllable into Kokoro phoneme symbols and recognises strings already written in
 * that alphabet. encode rewrites y/w spellings to bare finals, splits off the first listed initial
 * that matches, adjusts the final (apical i, ü after j/q/x, shortened finals) and joins the two
 * table symbols, an optional r-colour symbol and a tone digit. phonemeAlphabet is derived from
 * both tables plus the tone digits and allowedPunctuation, and isPhonemeString checks text against
 * it. Every table is a function-local static built on first call.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinBopomofoMap.hpp"

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::MandarinBopomofoMap {

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// Syllables spelt with "y" or "w" for a missing initial, to their finals.
const Table& zeroInitialForms() {
  // Only whole syllables match a key, and the results use the spellings finalMap is keyed on, such
  // as "v" for ü.
  static const Table table{{"yi", "i"},     {"ya", "ia"},   {"ye", "ie"},     {"yao", "iao"},   {"you", "iou"},
                           {"yan", "ian"},  {"yin", "in"},  {"yang", "iang"}, {"ying", "ing"},  {"yong", "iong"},
                           {"wu", "u"},     {"wa", "ua"},   {"wo", "uo"},     {"wai", "uai"},   {"wei", "uei"},
                           {"wan", "uan"},  {"wen", "uen"}, {"wang", "uang"}, {"weng", "ueng"}, {"yu", "v"},
                           {"yue", "ve"},   {"yuan", "van"}, {"yun", "vn"}};
  return table;
}

// A syllable that is not a y/w form comes back unchanged, so "zhang" passes through and "wen"
// becomes "uen".
std::string normalizePinyinForLookup(std::string_view syllable) {
  const auto found = zeroInitialForms().find(syllable);
  return found == zeroInitialForms().end() ? std::string(syllable) : found->second;
}

// The apical vowels: "i" after z, c, s and after zh, ch, sh, r.
void sibilantIFix(std::string_view initial, std::string& final) {
  // Any other final, or "i" after any other initial, is left alone; "zi" becomes "ii" and "shi"
  // becomes "iii".
  if (final != "i") return;
  if (initial == "z" || initial == "c" || initial == "s") final = "ii";
  if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") final = "iii";
}

}  // namespace

const Table& initialMap() {
  static const Table table{{"b", "\u3105"},  {"p", "\u3106"},  {"m", "\u3107"},  {"f", "\u3108"},  {"d", "\u3109"},
                           {"t", "\u310A"},  {"n", "\u310B"},  {"l", "\u310C"},  {"g", "\u310D"},  {"k", "\u310E"},
                           {"h", "\u310F"},  {"j", "\u3110"},  {"q", "\u3111"},  {"x", "\u3112"},  {"zh", "\u3113"},
                           {"ch", "\u3114"}, {"sh", "\u3115"}, {"r", "\u3116"},  {"z", "\u3117"},  {"c", "\u3118"},
                           {"s", "\u3119"}};
  return table;
}

const Table& finalMap() {
  static const Table table{
      {"a", "\u311A"},    {"o", "\u311B"},    {"e", "\u311C"},    {"ie", "\u311D"},   {"ai", "\u311E"},
      {"ei", "\u311F"},   {"ao", "\u3120"},   {"ou", "\u3121"},   {"an", "\u3122"},   {"en", "\u3123"},
      {"ang", "\u3124"},  {"eng", "\u3125"},  {"er", "\u3126"},   {"i", "\u3127"},    {"u", "\u3128"},
      {"v", "\u3129"},    {"ii", "\u312D"},   {"iii", "\u5341"},  {"ve", "\u6708"},   {"ia", "\u538B"},
      {"ian", "\u8A00"},  {"iang", "\u9633"}, {"iao", "\u8981"},  {"in", "\u9634"},   {"ing", "\u5E94"},
      {"iong", "\u7528"}, {"iou", "\u53C8"},  {"ong", "\u4E2D"},  {"ua", "\u7A75"},   {"uai", "\u5916"},
      {"uan", "\u4E07"},  {"uang", "\u738B"}, {"uei", "\u4E3A"},  {"uen", "\u6587"},  {"ueng", "\u74EE"},
      {"uo", "\u6211"},   {"van", "\u5143"},  {"vn", "\u4E91"}};
  return table;
}

// The space is a member, so isPhonemeString accepts a space between syllables just like a comma.
const std::set<std::string, std::less<>>& allowedPunctuation() {
  static const std::set<std::string, std::less<>> set{";", ":", ",", ".", "!", "?", "/", "\u2014",
                                                      "\u2026", "\"", "(", ")", "\u201C", "\u201D", " "};
  return set;
}

const std::set<std::string, std::less<>>& phonemeAlphabet() {
  // Built once by the immediately invoked lambda; each table value is split into characters, so a
  // value of several symbols adds each symbol on its own.
  static const std::set<std::string, std::less<>> alphabet = [] {
    std::set<std::string, std::less<>> set;
    for (const auto* table : {&initialMap(), &finalMap()}) {
      for (const auto& [key, symbols] : *table) {
        for (const auto character : platform::UnicodeText::characters(symbols)) set.emplace(character);
      }
    }
    // Each digit goes in as a one-character string, matching the one-character strings
    // characters() yields.
    for (const char digit : std::string_view("12345")) set.emplace(1, digit);
    set.insert(allowedPunctuation().begin(), allowedPunctuation().end());
    return set;
  }();
  return alphabet;
}

bool isPhonemeString(std::string_view text) {
  // Syllables are runs of symbols closed by one tone digit; punctuation stands between them.
  // The symbols of compound finals are ordinary hanzi, so text made of them alone ("中文1") is
  // taken for text: a phoneme string must hold a Bopomofo letter, which prose never does.
  bool inSyllable = false;
  bool anySyllable = false;
  bool anyLetter = false;
  // Example: letter, letter, "3", ",", letter, "1" passes; a leading "3" fails at once (a tone
  // outside a syllable), a comma right after a letter fails (punctuation inside a syllable), and
  // text ending on a letter fails at the end.
  for (const auto character : platform::UnicodeText::characters(text)) {
    if (!phonemeAlphabet().contains(character)) return false;
    const char32_t scalar = platform::UnicodeText::firstScalar(character);
    if (scalar >= U'\u3105' && scalar <= U'\u312F') anyLetter = true;
    const bool tone = character.size() == 1 && character[0] >= '1' && character[0] <= '5';
    if (tone) {
      if (!inSyllable) return false;
      inSyllable = false;
      anySyllable = true;
    } else if (allowedPunctuation().contains(character)) {
      if (inSyllable) return false;
    } else {
      inSyllable = true;
    }
  }
  // Empty text, and text made only of punctuation, are refused because no syllable was closed.
  return anySyllable && anyLetter && !inSyllable;
}

std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua) {
  if (syllable.empty()) return std::nullopt;
  // Rewriting y/w forms first leaves them with no initial, so "yan" is encoded as the final "ian"
  // alone.
  const std::string spelled = normalizePinyinForLookup(syllable);
  std::string_view initial;
  // The first prefix in the order of initials wins, which puts "zh" ahead of "z"; a syllable
  // matching none, such as "an", keeps an empty initial and is all final.
  for (const auto candidate : initials) {
    if (spelled.starts_with(candidate)) {
      initial = candidate;
      break;
    }
  }
  std::string final = spelled.substr(initial.size());
  sibilantIFix(initial, final);
  // Runs after the y/w rewrite, so "ju" gets the final "v" while "wu", already "u" with no
  // initial, is left alone.
  if ((initial == "j" || initial == "q" || initial == "x") && final.starts_with('u')) final[0] = 'v';

  std::string out;
  if (!initial.empty()) {
    // These shortened finals occur only after an initial and finalMap has no key for them, so
    // "gui" is looked up as "uei"; without the rewrite encode would return none.
    if (final == "ui") final = "uei";
    if (final == "un") final = "uen";
    if (final == "iu") final = "iou";
    const auto symbol = initialMap().find(initial);
    if (symbol == initialMap().end()) return std::nullopt;
    out = symbol->second;
  }
  if (!final.empty()) {
    const auto symbol = finalMap().find(final);
    if (symbol == finalMap().end()) return std::nullopt;
    out += symbol->second;
  }
  // at() is used because "er" is a key of finalMap.
  if (erhua) out += finalMap().at("er");
  // A tone such as 0 or 6 adds nothing, so the result can lack a digit.
  if (tone >= 1 && tone <= 5) out += static_cast<char>('0' + tone);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace quenvox::MandarinBopomofoMap
