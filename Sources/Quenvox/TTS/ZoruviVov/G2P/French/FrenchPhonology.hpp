#pragma once

// The French rules of the Kokoro front end. Word rules: a word's pronunciation (citation
// overrides, the lexicon, whatever the caller's lookup adds), normalisation of general IPA to
// the espeak-style conventions the voices were trained on, stress placement, acronym spelling
// and the liaison consonant. Sentence rules: tokens, elision, stress classes, hyphenated
// compounds, liaison between words and joining. Pure; the tables are built once, and any
// thread may call these.
//
// Phoneme strings are Unicode scalars; a nasal vowel is its base vowel followed by U+0303.
// Stress marks ("ˈ" primary, "ˌ" secondary) stand immediately before the stressed vowel.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quenvox {

class ZoruviVovLexicon;

namespace FrenchPhonology {

enum class Stress { primary, secondary, none };

// The answer of a lookup: a finished lexicon entry (target conventions, maybe already
// stressed), or general IPA that still passes through mapToEspeak (a leading "ʼ" marks an
// aspirated h).
class Pronunciation {
 public:
  struct Lexicon {
    std::string phonemes;
    bool hAspire = false;
    bool operator==(const Lexicon&) const = default;
  };
  struct Ipa {
    std::string phonemes;
    bool operator==(const Ipa&) const = default;
  };

  static Pronunciation lexicon(std::string phonemes, bool hAspire) {
    return Pronunciation(Lexicon{std::move(phonemes), hAspire});
  }
  static Pronunciation ipa(std::string phonemes) { return Pronunciation(Ipa{std::move(phonemes)}); }

  const Lexicon* asLexicon() const { return std::get_if<Lexicon>(&value_); }
  const Ipa* asIpa() const { return std::get_if<Ipa>(&value_); }
  bool operator==(const Pronunciation&) const = default;

 private:
  explicit Pronunciation(std::variant<Lexicon, Ipa> value) : value_(std::move(value)) {}
  std::variant<Lexicon, Ipa> value_;
};

using Lookup = std::function<std::optional<Pronunciation>(const std::string& word)>;
using IsLexiconEntry = std::function<bool(const std::string& word)>;

struct WordPhonemes {
  std::string phonemes;
  bool hAspire = false;
  bool operator==(const WordPhonemes&) const = default;
};

// ---- Words ----

// A citation override (as IPA), else the lexicon entry with its h-aspiré flag.
std::optional<Pronunciation> lookup(const std::string& word, const ZoruviVovLexicon& lexicon);
// One word with stress applied; unknown words without "-" or "'" are silent (empty).
WordPhonemes wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup);
std::string addStress(std::string_view phonemes, Stress stress);
// The vowel that takes word stress (a final schwa passes it back), or -1 without a vowel.
int lastVowelIndex(const std::u32string& scalars);
std::string stripStress(std::string_view phonemes);
// All capitals and read letter by letter: one named letter other than A and Y, or two to
// five letters without a vowel.
bool isSpelledAcronym(std::string_view word);
// The letter names of a lower-case word, the last with primary stress, the others secondary.
std::string spell(std::string_view word);
// General IPA to the target conventions, guided by the lower-case written word (may be empty).
std::string mapToEspeak(std::string_view phonemes, std::string_view word);
// The phonemes with the liaison consonant the written word takes before a vowel.
std::string applyLiaison(std::string_view word, std::string_view phonemes);
// The first scalar that is not a stress mark is a vowel, w or j.
bool startsWithVowel(std::string_view phonemes);

// ---- Sentences ----

struct Token {
  std::string text;
  bool isWord = false;
  bool spaceBefore = false;  // whitespace preceded the token
  bool operator==(const Token&) const = default;
};

// Words keep inner apostrophes and hyphens between letters and a trailing apostrophe; digits
// and "_" are dropped; any other character is a token of its own.
std::vector<Token> tokenize(std::string_view text);
// The tokens a fixed phrase spans from `start` and its phonemes, or nothing.
std::optional<std::pair<std::size_t, std::string>> matchPhrase(const std::vector<Token>& tokens, std::size_t start);
// The sentence's phoneme string; all state lives in the two functions.
std::string phonemize(std::string_view text, const IsLexiconEntry& isLexiconEntry, const Lookup& lookup);

}  // namespace FrenchPhonology

}  // namespace quenvox
