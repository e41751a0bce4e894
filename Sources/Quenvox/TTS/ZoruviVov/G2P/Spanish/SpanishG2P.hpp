#pragma once

// Spanish text to phonemes for the Kokoro voices, by rule (Castilian: c before e or i and z
// give θ, ll gives ʎ). The word rules spell one word into phones, syllables and stress; the
// sentence driver picks each word's stress class, spells acronyms, takes lexicon readings of
// stressed words and applies the allophones that depend on neighbouring phones, across word
// boundaries too. Stateless; any thread may call it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenvox {

class ZoruviVovLexicon;

namespace SpanishG2P {

enum class Stress { primary, secondary, none };

// ---- One word ----

enum class SegmentKind { consonant, vowel, glide };

// One phone of a word. The phone is usually one scalar; a medial h is a consonant with an
// empty phone that keeps the vowels around it in separate nuclei.
struct Segment {
  std::string phone;
  SegmentKind kind = SegmentKind::consonant;
  bool accented = false;  // the letter carried an acute accent

  bool operator==(const Segment&) const = default;
};

// Indices into the word's segments.
struct Syllable {
  std::vector<std::size_t> onset;
  std::vector<std::size_t> nucleus;
  std::vector<std::size_t> coda;

  bool operator==(const Syllable&) const = default;
};

// The word with its stress mark ("ˈ" primary, "ˌ" secondary) before the stressed vowel.
std::string phonemizeWord(std::string_view word, Stress stress);
// Diacritics foreign to Spanish removed ("è" gives "e", "ç" gives "c"); characters that do not
// fold to Spanish letters are dropped.
std::string foldForeign(std::string_view word);
// á é í ó ú ü to a e i o u; any other scalar unchanged.
char32_t stripAccent(char32_t letter);
// Spelling to phones, over the lower-case letters of a folded word.
std::vector<Segment> segment(const std::u32string& letters);
// Syllables; glides that cannot lean on a vowel become vowels in `segments`. Nothing when the
// word has no vowel or glide.
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments);
// The stressed syllable: a written accent, else by the word's last letter.
std::size_t stressedSyllable(std::string_view word, const std::vector<Segment>& segments,
                             const std::vector<Syllable>& syllables);
// The written nucleus as (on-glides, vowel part).
std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments);

// The Spanish vowel letters: a e i o u á é í ó ú ü.
bool isVowelLetter(char32_t letter);

// ---- Sentences ----

struct Token {
  std::string text;
  bool isWord = false;

  bool operator==(const Token&) const = default;
};

// The whole sentence; never fails.
std::string phonemize(std::string_view text, const ZoruviVovLexicon& lexicon);
// Runs of letters are words; whitespace, digits and "_" are dropped; anything else is a token
// of its own.
std::vector<Token> tokenize(std::string_view text);
// Read letter by letter: all capitals, every letter named, and one consonant (not y) or two
// to five letters without a vowel or y.
bool isAcronym(std::string_view word);
// The letter names read as words, the last with primary stress, the others secondary.
std::string spell(std::string_view word);
// Lenition of b d ɡ, nasal place, p before t; `previous` is the last phone before the word
// (nothing after a pause). With `firstPhoneOnly` only the first phone is adjusted.
std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous, bool firstPhoneOnly);
std::string stripStress(std::string_view phonemes);
// Words separated by single spaces; closing punctuation attaches left, opening right.
std::string join(const std::vector<std::pair<bool, std::string>>& entries);

}  // namespace SpanishG2P

}  // namespace quenvox
