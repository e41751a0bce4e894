#pragma once

// The Japanese text road of the Kokoro front end, as pure functions over constant tables:
// folding half-width kana, normalising (wave dashes before digits, small katakana extensions,
// NFKC, digits read as hiragana), turning the tokenizer's words into romanised tokens with the
// spacing of quotes and punctuation, and romanising one word kana by kana into the IPA symbols
// the Kokoro vocabulary encodes. Safe from any thread; the tables are built once, on first use.

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quenvox {

class JapaneseTokenizer;
class JapaneseWordList;

namespace JapaneseCutlet {

// One word on its way to phonemes: the text as written, its reading in hiragana and the
// character category that decides how it is read (3 symbols, mapped one by one; 6 read from
// `hira`; any other is dropped unless it is plain ASCII).
struct Word {
  std::string surface;
  std::string hira;
  int charType = 0;
  friend bool operator==(const Word&, const Word&) = default;
};

inline constexpr int symbolCategory = 3;
inline constexpr int readingCategory = 6;

// --- The text road ---

// Half-width katakana, their punctuation and sound marks (U+FF61 to U+FF9F) become full-width
// under NFKC, a run at a time so that a kana and its sound mark join (ｶﾞ gives ガ); a full-width
// tilde before a decimal digit becomes the wave dash 〜. Nothing else changes.
std::string foldingHalfWidthForms(std::string_view text);

// 〜 or ～ before a decimal digit becomes から; small katakana extensions become full size; the
// text is put in NFKC; every run of ASCII digits becomes a space and its reading in hiragana
// (3.14 gives " さん. じゅうよん").
std::string normalize(std::string_view text);

// Normalises, tokenizes and romanises `text`, merging runs of one category whose joined
// surfaces are in `words`. Single spaces between tokens, none at either end; ( and ) come out
// as « and »; spaces around a glottal stop go unless punctuation or a quote stands there.
std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer, const JapaneseWordList& words);

// True for one character that is a single scalar of Unicode numeric type decimal.
bool isDecimalDigit(std::string_view character);

// The sixteen small katakana U+31F0 to U+31FF and their full-size forms.
const std::map<char32_t, char32_t>& katakanaPhoneticExtensions();

// --- One word ---

// The 189 keys of one or two characters (kana, kana with a small kana, Japanese punctuation)
// and their IPA.
const std::unordered_map<std::string_view, std::string_view>& kanaTable();

// ァ to ヶ move to the hiragana block; everything else (ー, ヷ to ヺ, ヽ ヾ) is kept.
std::string katakanaToHiragana(std::string_view text);

// A plain ASCII surface as written; a symbol word mapped character by character (unknown
// characters kept); a word read from its reading kana by kana with the context rules; any
// other word as nothing.
std::string romajiWord(const Word& word);

// What one character of a reading contributes, given its neighbours within the word; an empty
// `previous` or `next` stands for none. Small kana combine with the kana before them, ー
// lengthens, っ is a glottal stop, ん takes the place of the sound after it and the iteration
// marks repeat (ゝ) or voice (ゞ) the kana before them.
std::string singleMapping(std::string_view previous, std::string_view current, std::string_view next);

// The voiced counterpart of one of かきくけこさしすせそたちつてとはひふへほ, or empty.
std::string_view addDakuten(std::string_view character);

}  // namespace JapaneseCutlet

}  // namespace quenvox
