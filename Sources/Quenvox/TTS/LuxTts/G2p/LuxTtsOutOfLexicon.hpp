#pragma once

// Pronunciations of words the LuxTTS lexicon lacks: plurals and possessives of lexicon words,
// runs of capitals and case-separated parts; anything else is read letter by letter with the
// primary stress on the last letter. Pure functions of a word and the lexicon.

#include <string>
#include <string_view>
#include <vector>

#include "Quenvox/TTS/LuxTts/G2p/LuxTtsLexicon.hpp"

namespace quenvox::LuxTtsOutOfLexicon {

inline constexpr std::string_view primaryStress = "\u02C8";
inline constexpr std::string_view secondaryStress = "\u02CC";

// The phone classes the rules test, by scalar.
bool isVowelScalar(char32_t c);   // aeiouæɑɐɔəɛɜɪʊʌʉɒɚᵻ
bool isStressMark(char32_t c);    // ˈ ˌ
bool isSibilant(char32_t c);      // szʃʒ
bool isVoiceless(char32_t c);     // ptkfθsʃ

std::string oovPron(const LuxTtsLexicon& lexicon, std::string_view word);
std::string spellLetters(const LuxTtsLexicon& lexicon, std::string_view word);
// The name without its stress marks, `mark` placed before its first vowel (in front when it
// has none).
std::string letterNameWithStress(std::string_view name, std::string_view mark);
std::vector<std::string> camelParts(std::string_view word);
// "ɪz" after a sibilant, "s" after a voiceless phone, else "z"; empty stays empty.
std::string suffixS(std::string_view pronunciation);

}  // namespace quenvox::LuxTtsOutOfLexicon
