// The word rules of FrenchPhonology: lookup, stress, acronyms, normalisation to the target
// conventions and liaison.

#include "Quenvox/TTS/ZoruviVov/G2P/French/FrenchPhonology.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "Platform/Text/Regex.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/RomanceText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/ZoruviVovLexicon.hpp"

namespace quenvox::FrenchPhonology {

namespace {

namespace UT = platform::UnicodeText;
using platform::Regex;
using namespace RomanceText;

// Symbols counted as vowels; a nasal vowel counts through its base vowel, because the U+0303 after
// it is in neither set.
constexpr std::u32string_view vowels = U"aeiouyøœɛɔɑəɜ";
constexpr std::u32string_view consonants = U"bdfɡklmnpstvzʃʒʁjwɲŋ";
// Second consonants that can form a syllable onset with the consonant before them; they block the
// schwa insertion and keep a syllable open in mapToEspeak.
constexpr std::u32string_view onsetSeconds = U"ʁlj";
constexpr char32_t tilde = U'\u0303';
constexpr char32_t schwa = U'ə';

struct Entry {
  std::string_view key;
  std::string_view value;
};

// Checked before the lexicon and by exact match, so these words never reach it; their values are
// general IPA and go through mapToEspeak.
constexpr std::array<Entry, 18> citationOverrides{{
    {"est", "ɛ"}, {"plus", "ply"}, {"tous", "tu"}, {"un", "œ̃"},  {"six", "sis"}, {"dix", "dis"},
    {"fils", "fis"}, {"y", "i"},   {"os", "ɔs"},   {"ai", "e"},   {"es", "ɛ"},    {"as", "a"},
    {"eu", "y"},   {"eus", "y"},   {"eut", "y"},   {"août", "ut"}, {"ces", "se"},  {"pays", "pɛi"},
}};

struct LetterName {
  char32_t letter;
  std::string_view name;
};
// Letter names already in the target conventions. A scalar missing here, such as an accented
// letter, is skipped by spell and makes a one-letter acronym fail.
constexpr std::array<LetterName, 26> letterNames{{
    {U'a', "a"},  {U'b', "be"}, {U'c', "se"}, {U'd', "de"}, {U'e', "ə"},  {U'f', "ɛf"}, {U'g', "ʒe"},
    {U'h', "aʃ"}, {U'i', "i"},  {U'j', "ʒi"}, {U'k', "ka"}, {U'l', "ɛl"}, {U'm', "ɛm"}, {U'n', "ɛn"},
    {U'o', "o"},  {U'p', "pe"}, {U'q', "ky"}, {U'r', "ɛʁ"}, {U's', "ɛs"}, {U't', "te"}, {U'u', "y"},
    {U'v', "ve"}, {U'w', "dubləve"}, {U'x', "iks"}, {U'y', "iɡʁɛk"}, {U'z', "zɛd"},
}};

// Words ending in s, x or z that take a z liaison even where silentFinalS would block it: plus and
// puis end in "us" and "is".
constexpr std::array<std::string_view, 19> sLiaisonWords{
    "plus", "nous", "vous", "sous", "dans", "pas", "mais", "très", "jamais", "trois",
    "moins", "puis", "depuis", "alors", "toujours", "après", "dès", "chez", "assez"};
// Words ending in n whose nasal vowel gains an n before a vowel (bon: bɔ̃ to bɔ̃n).
constexpr std::array<std::string_view, 13> nasalLiaisonWords{"en",  "on",   "un",  "bien",    "son",   "mon", "ton",
                                                             "aucun", "rien", "bon", "certain", "plein", "lun"};
// Words ending in t or d that take a t liaison; a final d is also heard as t (quand: kɑ̃t).
constexpr std::array<std::string_view, 24> tLiaisonWords{
    "tout",  "sont",  "ont",  "fait", "peut", "doit",  "vont",   "font", "dont", "quand", "grand",  "petit",
    "avant", "pendant", "devant", "était", "est", "soit", "furent", "sept", "huit", "vingt", "fort", "trop"};
// Words whose pronounced final s becomes z in liaison (six: sis to siz).
constexpr std::array<std::string_view, 2> voicedFinalS{"six", "dix"};

// In a word of two or more letters, any of these capitals means the word is read, not spelled.
constexpr std::string_view capitalVowels = "AEIOUYÀÂÉÈÊËÎÏÔÛÙÜ";

bool isVowel(char32_t c) { return contains(vowels, c); }
bool isConsonant(char32_t c) { return contains(consonants, c); }
bool isMark(char32_t c) { return c == U'ˈ' || c == U'ˌ'; }

std::optional<std::string_view> letterName(char32_t letter) {
  for (const auto& entry : letterNames)
    if (entry.letter == letter) return entry.name;
  return std::nullopt;
}

// A fixed pattern that does not compile is a programming error.
Regex fixed(std::string_view pattern) {
  auto compiled = Regex::compile(pattern);
  // Each pattern is a literal in Patterns, so a failure shows at the first call of any rule that
  // uses them.
  if (!compiled) throw std::logic_error("French rule pattern does not compile: " + std::string(pattern));
  return std::move(*compiled);
}

// The normalisation's patterns, compiled once per process.
struct Patterns {
  // Tested on the written word; only then is the first p before t, s or k in the phonemes voiced.
  Regex voicedB = fixed("b[tsc]");
  Regex pBeforeVoiceless = fixed("p(?=[tsk])");
  Regex doubledAfterE = fixed("e(ll|ss|tt|nn|mm|rr)");
  Regex doubledAfterO = fixed("o(mm|nn|pp|ll|tt|rr|ff|cc)");
  // ɲ anywhere but at the end becomes nj; a final ɲ becomes nj only after a, e or ɛ, through the
  // next pattern.
  Regex medialPalatalNasal = fixed("ɲ(?!$)");
  Regex finalPalatalNasal = fixed("(?<=[aeɛ])ɲ$");
  // Drops the j of ij after a consonant followed by l or ʁ when a vowel follows (plier: plije to
  // plie).
  Regex glideAfterCluster = fixed("(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])");
  // Tested on the written word: ô or û, then only consonant letters, then an optional e and s at
  // the end (côte, flûtes).
  Regex longFinalVowel = fixed("[ôû][^aeiouyéèêàâîôû]*e?s?$");
  Regex silentFinalS = fixed("(is|us|és)$");
  Regex verbalT = fixed("(ait|aient|eut|ont)$");

  static const Patterns& shared() {
    // C++ initialises a function-local static only once, even when the first calls come from
    // several threads.
    static const Patterns patterns;
    return patterns;
  }
};

bool found(const Regex& pattern, std::string_view text) { return !pattern.findAll(text).empty(); }

std::string withoutApostrophes(std::string_view word) {
  std::string out;
  for (const char c : word)
    if (c != '\'') out.push_back(c);
  return out;
}

// The phonemes without their last scalar.
std::string droppingLast(std::string_view phonemes) { return std::string(phonemes.substr(0, UT::lastScalarStart(phonemes))); }

}  // namespace

// Callers pass the word in lower case; the overrides compare exactly, and the h-aspiré flag is
// looked up on the lower-case form.
std::optional<Pronunciation> lookup(const std::string& word, const ZoruviVovLexicon& lexicon) {
  for (const auto& entry : citationOverrides)
    if (entry.key == word) return Pronunciation::ipa(std::string(entry.value));
  if (const auto entry = lexicon.lookup(word))
    return Pronunciation::lexicon(std::string(*entry), lexicon.isHAspire(UT::lowercased(word)));
  return std::nullopt;
}

WordPhonemes wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup) {
  const auto found = lookup(word);
  // Without a hyphen or apostrophe an unknown word gives empty phonemes, which joinItems later
  // skips.
  if (!found) {
    if (word.find_first_of("-'") == std::string::npos) return {};
    std::string joined;
    // The pieces no longer contain separators, so the recursion goes one level deep; unknown
    // pieces add nothing, and the joined result gets one stress for the whole word.
    for (const std::string& piece : split(word, "-'"))
      joined += wordPhonemes(piece, Stress::none, lookup).phonemes;
    // The h-aspiré flag is false for a word read piece by piece.
    return {addStress(joined, stress), false};
  }
  if (const auto* ipa = found->asIpa())
    return {addStress(mapToEspeak(ipa->phonemes, word), stress), ipa->phonemes.starts_with("ʼ")};
  const auto& entry = *found->asLexicon();
  // The lexicon's own primary stress (and any secondary marks with it) stands.
  if (stress == Stress::primary && entry.phonemes.find("ˈ") != std::string::npos) return {entry.phonemes, entry.hAspire};
  // Existing marks are stripped first so that addStress never adds a second mark.
  return {addStress(stripStress(entry.phonemes), stress), entry.hAspire};
}

// Scans from the end. Example: ʒɔlə ends in schwa, so the stress goes to ɔ at index 1; lə has no
// other vowel, so the schwa at index 1 keeps it.
int lastVowelIndex(const std::u32string& p) {
  for (int i = static_cast<int>(p.size()) - 1; i >= 0; --i) {
    if (!isVowel(p[static_cast<std::size_t>(i)])) continue;
    if (p[static_cast<std::size_t>(i)] != schwa) return i;
    // A final schwa passes the stress to the vowel before it, if there is one.
    for (int j = i - 1; j >= 0; --j)
      if (isVowel(p[static_cast<std::size_t>(j)])) return j;
    return i;
  }
  return -1;
}

// Inserts the mark before the chosen vowel (ʃɔz becomes ʃˈɔz); phonemes without a vowel come back
// unchanged.
std::string addStress(std::string_view phonemes, Stress stress) {
  if (stress == Stress::none) return std::string(phonemes);
  std::u32string p = scalars(phonemes);
  const int index = lastVowelIndex(p);
  if (index < 0) return std::string(phonemes);
  p.insert(p.begin() + index, stress == Stress::primary ? U'ˈ' : U'ˌ');
  return utf8(p);
}

std::string stripStress(std::string_view phonemes) {
  std::string out;
  for (std::size_t offset = 0; offset < phonemes.size();) {
    const std::size_t start = offset;
    // decode advances offset past one scalar, and that scalar's bytes are copied unless it is a
    // stress mark.
    if (!isMark(UT::decode(phonemes, offset))) out.append(phonemes.substr(start, offset - start));
  }
  return out;
}

bool isSpelledAcronym(std::string_view word) {
  // A word must be all capitals and contain at least one cased letter; a word without letters is
  // unchanged by lowercasing and fails here.
  if (UT::uppercased(word) != word || UT::lowercased(word) == word) return false;
  const auto characters = UT::characters(word);
  if (characters.size() == 1) {
    const std::string lower = UT::lowercased(word);
    const std::u32string letter = scalars(lower);
    // A and Y are French words, and a letter without a name (such as É) is not spelled.
    return letter.size() == 1 && letterName(letter[0]) && word != "A" && word != "Y";
  }
  if (characters.size() > 5) return false;
  const std::u32string capitals = scalars(capitalVowels);
  // Example: SNCF has no capital vowel and is spelled; ONU contains O and is read as a word.
  return std::none_of(characters.begin(), characters.end(), [&](std::string_view c) {
    const std::u32string s = scalars(c);
    return s.size() == 1 && contains(capitals, s[0]);
  });
}

std::string spell(std::string_view word) {
  std::vector<std::string_view> names;
  for (const char32_t c : scalars(word))
    if (const auto name = letterName(c)) names.push_back(*name);
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i)
    out += addStress(names[i], i + 1 < names.size() ? Stress::secondary : Stress::primary);
  return out;
}

std::string mapToEspeak(std::string_view phonemes, std::string_view word) {
  const Patterns& patterns = Patterns::shared();
  // ASCII g becomes IPA ɡ and ɥ becomes y; the aspirated-h mark and the liaison tie are removed.
  std::string text = replaced(replaced(replaced(replaced(std::string(phonemes), "g", "ɡ"), "ɥ", "y"), "ʼ", ""), "‿", "");

  // A written b before t, s or c is voiced.
  if (!word.empty() && found(patterns.voicedB, word)) {
    const auto matches = patterns.pBeforeVoiceless.findAll(text);
    // Example: absent with IPA apsɑ̃ gives absɑ̃.
    if (!matches.empty()) text.replace(matches.front().begin, matches.front().end - matches.front().begin, "b");
  }

  std::u32string p = scalars(text);
  // The schwa of a first syllable spelt consonant + e that the IPA lost (petit: pti).
  const std::u32string c = scalars(word);
  const auto among = [](std::u32string_view set, char32_t letter) { return contains(set, letter); };
  // The written word must start consonant letter, e, and a third letter that is neither a vowel
  // nor s, x or z and is not doubled; the IPA must start with two consonants, the second not ʁ, l
  // or j. Example petit: pti becomes pəti.
  if (p.size() >= 2 && c.size() >= 3 && c[1] == U'e' && !among(U"aeiouy", c[0]) && !among(U"aeiouysxz", c[2]) &&
      (c.size() == 3 || c[2] != c[3]) && isConsonant(p[0]) && isConsonant(p[1]) && !contains(onsetSeconds, p[1]))
    p.insert(p.begin() + 1, schwa);
  text = utf8(p);

  // An e before a written double consonant is open.
  if (!word.empty()) {
    // For each doubled consonant after e in the word, the first e followed by that consonant in
    // the phonemes opens to ɛ; rr is matched as ʁ. Example belle: bel becomes bɛl.
    for (const auto& captures : patterns.doubledAfterE.findAllCaptures(word)) {
      const std::string_view group = word.substr(captures[1].begin, captures[1].end - captures[1].begin);
      const std::string consonant = group == "rr" ? "ʁ" : std::string(1, group[0]);
      const std::size_t at = text.find("e" + consonant);
      if (at != std::string::npos) text.replace(at, 1, "ɛ");
    }
  }

  p = scalars(text);
  // Computed once; the loop below replaces scalars without changing the length, so the index stays
  // valid.
  const int stressed = lastVowelIndex(p);
  const bool doubleO = !word.empty() && found(patterns.doubledAfterO, word);
  const bool writtenOE = word.find("œ") != std::string_view::npos;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const bool nasal = i + 1 < p.size() && p[i + 1] == tilde;
    const bool beforeStress = static_cast<int>(i) < stressed;
    if (p[i] == U'œ' && !nasal) {
      // œ closes to ø before the stressed vowel, or before v, p, t or b unless the word is spelt
      // with œ.
      if (beforeStress || (i + 1 < p.size() && among(U"vptb", p[i + 1]) && !writtenOE)) p[i] = U'ø';
    } else if (p[i] == U'ɔ' && !nasal && beforeStress) {
      // An unstressed ɔ closes to o in an open syllable: nothing or a vowel after it, one
      // consonant before a vowel, or a consonant cluster ending in ʁ, l or j. Example joli: ʒɔli
      // becomes ʒoli. A doubled consonant after o in the spelling prevents this.
      const bool open = i + 2 >= p.size() || !isConsonant(p[i + 1]) || !isConsonant(p[i + 2]) ||
                        contains(onsetSeconds, p[i + 2]);
      if (open && !doubleO) p[i] = U'o';
    }
  }

  // A schwa between single consonants inside vowels falls (achetez: aʃte).
  if (p.size() >= 5) {
    for (std::size_t i = 2; i + 2 < p.size(); ++i) {
      // Example achetez: aʃəte becomes aʃte.
      if (p[i] == schwa && isConsonant(p[i - 1]) && isConsonant(p[i + 1]) && isVowel(p[i - 2]) && isVowel(p[i + 2]))
        p.erase(p.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  text = utf8(p);

  if (text.find("ɲ") != std::string::npos) {
    // Medial first, so the final pattern only sees a ɲ at the end. Example: ɡaɲe becomes ɡanje.
    text = patterns.medialPalatalNasal.replacingAll(text, "nj");
    text = patterns.finalPalatalNasal.replacingAll(text, "nj");
  }
  if (text.find("ij") != std::string::npos) text = patterns.glideAfterCluster.replacingAll(text, "i");

  if (!word.empty() && found(patterns.longFinalVowel, word)) {
    p = scalars(text);
    const int index = lastVowelIndex(p);
    // Only a final o or y takes the length mark. Example côte: kot becomes koːt.
    if (index >= 0 && (p[static_cast<std::size_t>(index)] == U'o' || p[static_cast<std::size_t>(index)] == U'y')) {
      p.insert(p.begin() + index + 1, U'ː');
      text = utf8(p);
    }
  }
  return text;
}

// Decides by the last written letter, apostrophes removed, and the last heard scalar, stress marks
// skipped; for a nasal vowel that scalar is U+0303. An empty word, or phonemes that are only
// marks, come back unchanged.
std::string applyLiaison(std::string_view word, std::string_view phonemes) {
  const Patterns& patterns = Patterns::shared();
  const std::string w = withoutApostrophes(word);
  if (w.empty()) return std::string(phonemes);
  const char32_t last = UT::lastScalar(w);
  const std::u32string p = scalars(phonemes);
  const auto heard = std::find_if(p.rbegin(), p.rend(), [](char32_t c) { return !isMark(c); });
  if (heard == p.rend()) return std::string(phonemes);
  const char32_t h = *heard;
  const std::string same(phonemes);
  switch (last) {
    case U's':
    case U'x':
    case U'z':
      if (h == U's' || h == U'z') {
        // A final s already pronounced is replaced by z for six and dix; otherwise only words
        // ending in "es" get a z appended.
        if (among(voicedFinalS, w)) return droppingLast(phonemes) + "z";
        return w.ends_with("es") ? same + "z" : same;
      }
      if (among(sLiaisonWords, w)) return same + "z";
      // Words ending in is, us or és stay silent (gris); any other word ending in s, x or z gains
      // z (les: lez).
      return found(patterns.silentFinalS, w) ? same : same + "z";
    case U'n':
      // The n is added only after a nasal vowel and only for the listed words.
      return among(nasalLiaisonWords, w) && h == tilde ? same + "n" : same;
    case U't':
    case U'd':
      // Words ending in "ent" whose last sound is a consonant gain t (parlent: paʁl to paʁlt).
      if (w.ends_with("ent") && isConsonant(h)) return same + "t";
      if (h == U't' || h == U'd') return same;
      return among(tLiaisonWords, w) || found(patterns.verbalT, w) ? same + "t" : same;
    case U'f':
      // Only neuf changes its final sound, f to v.
      return w == "neuf" && h == U'f' ? droppingLast(phonemes) + "v" : same;
    case U'p':
      // trop and beaucoup gain p unless their phonemes already end in p.
      return (w == "trop" || w == "beaucoup") && h != U'p' ? same + "p" : same;
    default:
      return same;
  }
}

// w and j count as vowels, so liaison also happens before a glide (oiseau: wazo). Empty phonemes,
// or phonemes that are only marks, give false.
bool startsWithVowel(std::string_view phonemes) {
  for (std::size_t offset = 0; offset < phonemes.size();) {
    const char32_t c = UT::decode(phonemes, offset);
    if (isMark(c)) continue;
    return isVowel(c) || c == U'w' || c == U'j';
  }
  return false;
}

}  // namespace quenvox::FrenchPhonology
