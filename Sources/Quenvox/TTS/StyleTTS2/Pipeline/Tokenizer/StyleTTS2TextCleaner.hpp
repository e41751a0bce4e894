#pragma once

// The StyleTTS2 symbol vocabulary: the characters the text encoder and bert bundles know by
// index, and phoneme text to symbol ids. A character is a user-perceived character (grapheme
// cluster), so the apostrophe with U+0329 below is one symbol: 177 symbols, ids 0 to 176.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quenvox::StyleTTS2TextCleaner {

inline constexpr std::string_view padSymbol = "$";
// ; : , . ! ? ¡ ¿ — … " « » “ ” and the space.
inline constexpr std::string_view punctuation = ";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
inline constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// 109 code points; the last four are ', U+0329, ' and ᵻ.
inline constexpr std::string_view ipaLetters = "ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕʢǀǁǂǃˈˌːˑʼʴʰʱʲʷˠˤ˞↓↑→↗↘'̩'ᵻ";

// The pad, the punctuation, the letters and the IPA letters, one character each.
const std::vector<std::string>& symbols();
// Each symbol (in canonical composed form) to its position; a later position would win.
const std::unordered_map<std::string, std::int32_t>& dictionary();
inline constexpr std::size_t vocabularySize = 177;

// The ids of the text's characters that are symbols (compared under canonical equivalence),
// in order, after the pad's id 0 when `prependPad`; every other character is dropped whole.
std::vector<std::int32_t> encode(std::string_view text, bool prependPad);

}  // namespace quenvox::StyleTTS2TextCleaner
