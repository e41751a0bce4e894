/*
 * Turns one Japanese word into the IPA of the Kokoro vocabulary. A constant table maps single
 * kana, kana with a small kana and Japanese punctuation to IPA. romajiWord picks a path by the
 * word's content and category: it keeps ASCII as written, maps symbols through the table, or walks
 * the reading one character at a time through singleMapping. singleMapping sees each character
 * with its neighbours, so a pair is spoken once, ん and っ follow the next sound, and iteration
 * marks repeat or voice the kana before them.
 */
#include <algorithm>
#include <array>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseCutlet.hpp"

namespace quenvox::JapaneseCutlet {

namespace {

namespace Text = platform::UnicodeText;

// Single kana, kana with a small kana and the Japanese punctuation. Keys are hiragana but for
// the four katakana with a voicing mark that have no hiragana form.
constexpr std::pair<std::string_view, std::string_view> kanaEntries[] = {
    {"ぁ", "a"}, {"あ", "a"}, {"ぃ", "i"}, {"い", "i"}, {"ぅ", "ɯ"}, {"う", "ɯ"},
    {"ぇ", "e"}, {"え", "e"}, {"ぉ", "o"}, {"お", "o"}, {"か", "ka"}, {"が", "ɡa"},
    {"き", "kʲi"}, {"ぎ", "ɡʲi"}, {"く", "kɯ"}, {"ぐ", "ɡɯ"}, {"け", "ke"}, {"げ", "ɡe"},
    {"こ", "ko"}, {"ご", "ɡo"}, {"さ", "sa"}, {"ざ", "ʣa"}, {"し", "ɕi"}, {"じ", "ʥi"},
    {"す", "sɨ"}, {"ず", "zɨ"}, {"せ", "se"}, {"ぜ", "ʣe"}, {"そ", "so"}, {"ぞ", "ʣo"},
    {"た", "ta"}, {"だ", "da"}, {"ち", "ʨi"}, {"ぢ", "ʥi"}, {"つ", "ʦɨ"}, {"づ", "zɨ"},
    {"て", "te"}, {"で", "de"}, {"と", "to"}, {"ど", "do"}, {"な", "na"}, {"に", "ɲi"},
    {"ぬ", "nɯ"}, {"ね", "ne"}, {"の", "no"}, {"は", "ha"}, {"ば", "ba"}, {"ぱ", "pa"},
    {"ひ", "çi"}, {"び", "bʲi"}, {"ぴ", "pʲi"}, {"ふ", "ɸɯ"}, {"ぶ", "bɯ"}, {"ぷ", "pɯ"},
    {"へ", "he"}, {"べ", "be"}, {"ぺ", "pe"}, {"ほ", "ho"}, {"ぼ", "bo"}, {"ぽ", "po"},
    {"ま", "ma"}, {"み", "mʲi"}, {"む", "mɯ"}, {"め", "me"}, {"も", "mo"}, {"ゃ", "ja"},
    {"や", "ja"}, {"ゅ", "jɯ"}, {"ゆ", "jɯ"}, {"ょ", "jo"}, {"よ", "jo"}, {"ら", "ɾa"},
    {"り", "ɾʲi"}, {"る", "ɾɯ"}, {"れ", "ɾe"}, {"ろ", "ɾo"}, {"ゎ", "βa"}, {"わ", "βa"},
    {"ゐ", "i"}, {"ゑ", "e"}, {"を", "o"}, {"ゔ", "vɯ"}, {"ゕ", "ka"}, {"ゖ", "ke"},
    {"ヷ", "va"}, {"ヸ", "vʲi"}, {"ヹ", "ve"}, {"ヺ", "vo"}, {"いぇ", "je"}, {"うぃ", "βi"},
    {"うぇ", "βe"}, {"うぉ", "βo"}, {"きぇ", "kʲe"}, {"きゃ", "kʲa"}, {"きゅ", "kʲɨ"}, {"きょ", "kʲo"},
    {"ぎゃ", "ɡʲa"}, {"ぎゅ", "ɡʲɨ"}, {"ぎょ", "ɡʲo"}, {"くぁ", "kᵝa"}, {"くぃ", "kᵝi"}, {"くぇ", "kᵝe"},
    {"くぉ", "kᵝo"}, {"ぐぁ", "ɡᵝa"}, {"ぐぃ", "ɡᵝi"}, {"ぐぇ", "ɡᵝe"}, {"ぐぉ", "ɡᵝo"}, {"しぇ", "ɕe"},
    {"しゃ", "ɕa"}, {"しゅ", "ɕɨ"}, {"しょ", "ɕo"}, {"じぇ", "ʥe"}, {"じゃ", "ʥa"}, {"じゅ", "ʥɨ"},
    {"じょ", "ʥo"}, {"ちぇ", "ʨe"}, {"ちゃ", "ʨa"}, {"ちゅ", "ʨɨ"}, {"ちょ", "ʨo"}, {"ぢゃ", "ʥa"},
    {"ぢゅ", "ʥɨ"}, {"ぢょ", "ʥo"}, {"つぁ", "ʦa"}, {"つぃ", "ʦʲi"}, {"つぇ", "ʦe"}, {"つぉ", "ʦo"},
    {"てぃ", "tʲi"}, {"てゅ", "tʲɨ"}, {"でぃ", "dʲi"}, {"でゅ", "dʲɨ"}, {"とぅ", "tɯ"}, {"どぅ", "dɯ"},
    {"にぇ", "ɲe"}, {"にゃ", "ɲa"}, {"にゅ", "ɲɨ"}, {"にょ", "ɲo"}, {"ひぇ", "çe"}, {"ひゃ", "ça"},
    {"ひゅ", "çɨ"}, {"ひょ", "ço"}, {"びゃ", "bʲa"}, {"びゅ", "bʲɨ"}, {"びょ", "bʲo"}, {"ぴゃ", "pʲa"},
    {"ぴゅ", "pʲɨ"}, {"ぴょ", "pʲo"}, {"ふぁ", "ɸa"}, {"ふぃ", "ɸʲi"}, {"ふぇ", "ɸe"}, {"ふぉ", "ɸo"},
    {"ふゅ", "ɸʲɨ"}, {"ふょ", "ɸʲo"}, {"みゃ", "mʲa"}, {"みゅ", "mʲɨ"}, {"みょ", "mʲo"}, {"りゃ", "ɾʲa"},
    {"りゅ", "ɾʲɨ"}, {"りょ", "ɾʲo"}, {"ゔぁ", "va"}, {"ゔぃ", "vʲi"}, {"ゔぇ", "ve"}, {"ゔぉ", "vo"},
    {"ゔゅ", "bʲɨ"}, {"ゔょ", "bʲo"}, {"。", "."}, {"、", ","}, {"？", "?"}, {"！", "!"},
    {"「", "“"}, {"」", "”"}, {"『", "“"}, {"』", "”"}, {"：", ":"}, {"；", ";"},
    {"（", "("}, {"）", ")"}, {"《", "("}, {"》", ")"}, {"【", "["}, {"】", "]"},
    {"・", " "}, {"，", ","}, {"～", "—"}, {"〜", "—"}, {"—", "—"}, {"«", "“"},
    {"»", "”"}, {"\u309A", ""}, {"\u3099", ""},
};
// The header promises 189 keys; an edit to the array must keep this count and that promise in
// step.
static_assert(std::size(kanaEntries) == 189);

// Small kana that combine with the kana before them (not っ, not ゎ).
constexpr std::array<std::string_view, 8> sutegana{"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"};
// Of these, only ゝ ヽ (repeat) and ゞ ヾ (repeat voiced) produce sound in singleMapping; 〃 and 々 give
// nothing.
constexpr std::array<std::string_view, 6> odoriji{"〃", "々", "ゝ", "ゞ", "ヽ", "ヾ"};
// Parallel with voiced: addDakuten finds a kana here and returns the entry at the same index, so
// both arrays must keep one order (index 15, は, pairs with ば).
constexpr std::array<std::string_view, 20> voiceless{"か", "き", "く", "け", "こ", "さ", "し", "す", "せ", "そ",
                                                     "た", "ち", "つ", "て", "と", "は", "ひ", "ふ", "へ", "ほ"};
constexpr std::array<std::string_view, 20> voiced{"が", "ぎ", "ぐ", "げ", "ご", "ざ", "じ", "ず", "ぜ", "ぞ",
                                                  "だ", "ぢ", "づ", "で", "ど", "ば", "び", "ぶ", "べ", "ぼ"};

template <std::size_t N>
bool inKanaSet(std::string_view character, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), character) != set.end();
}

// An empty view for a missing key, so a character the table lacks contributes nothing to the
// reading.
std::string_view kanaValue(std::string_view key) {
  const auto& table = kanaTable();
  const auto found = table.find(key);
  return found == table.end() ? std::string_view() : found->second;
}

bool hasKanaValue(std::string_view key) { return kanaTable().contains(key); }

std::string joined(std::string_view first, std::string_view second) {
  std::string key(first);
  key += second;
  return key;
}

// The sound of the moraic n before a kana whose IPA is `following`.
std::string_view moraicN(std::string_view following) {
  // Chooses by the first scalar of the following IPA: ぽ (po) gives m, か (ka) gives ŋ, ち (ʨi) gives
  // ɲ, and あ (a) or no following kana gives ɴ.
  if (following.empty()) return "ɴ";
  const char32_t first = Text::firstScalar(following);
  switch (first) {
    case U'm': case U'p': case U'b': return "m";
    case U'k': case U'ɡ': return "ŋ";
    case U'ɲ': case U'ʨ': case U'ʥ': return "ɲ";
    case U'n': case U't': case U'd': case U'ɾ': case U'z': return "n";
    default: return "ɴ";
  }
}

// A CR LF pair, taken as one character, also counts as ASCII.
bool isAsciiCharacter(std::string_view character) {
  if (character == "\r\n") return true;
  return character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80;
}

}  // namespace

const std::unordered_map<std::string_view, std::string_view>& kanaTable() {
  static const std::unordered_map<std::string_view, std::string_view> table(std::begin(kanaEntries), std::end(kanaEntries));
  return table;
}

// Katakana ァ U+30A1 to ヶ U+30F6 sit 0x60 above hiragana ぁ U+3041 to ゖ U+3096, so one subtraction
// converts them; decode moves offset past each scalar.
std::string katakanaToHiragana(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const std::size_t start = offset;
    const char32_t scalar = Text::decode(text, offset);
    if (scalar >= 0x30A1 && scalar <= 0x30F6) {
      Text::appendScalar(out, scalar - 0x60);
    } else {
      out.append(text.substr(start, offset - start));  // kept byte for byte, invalid bytes too
    }
  }
  return out;
}

// Returns an entry of the voiced array, or an empty view for any other character, kana already
// voiced included.
std::string_view addDakuten(std::string_view character) {
  for (std::size_t index = 0; index < voiceless.size(); ++index) {
    if (voiceless[index] == character) return voiced[index];
  }
  return {};
}

// The checks run in a fixed order: iteration marks, a pair with the previous character, a pair or
// an untabled small kana with the next, then single kana. For きょ, き finds きょ at the third step and
// gives nothing, and ょ finds it at the second and gives kʲo, so the pair is spoken once.
std::string singleMapping(std::string_view previous, std::string_view current, std::string_view next) {
  if (inKanaSet(current, odoriji)) {
    if (previous.empty()) return {};
    if (current == "ゝ" || current == "ヽ") return std::string(kanaValue(previous));
    // ゞ after か voices it to が and gives ɡa; after a kana with no voiced form the lookup finds
    // nothing.
    if (current == "ゞ" || current == "ヾ") return std::string(kanaValue(addDakuten(previous)));
    return {};  // 〃 and 々 are not spoken here
  }
  if (!previous.empty()) {
    if (const auto pair = kanaTable().find(joined(previous, current)); pair != kanaTable().end()) {
      return std::string(pair->second);  // the pair is spoken at its second character
    }
  }
  if (!next.empty()) {
    if (hasKanaValue(joined(current, next))) return {};  // spoken at the next character
    // Next is a small kana that, since the pair check above failed, has no table entry together
    // with this kana.
    if (inKanaSet(next, sutegana)) {
      if (current == "っ") return {};
      // A combination the table lacks: the consonant of this kana, the vowel of the small one.
      const auto value = kanaValue(current);
      // For み before ぇ, mʲi loses its last scalar to give mʲ and ぇ adds e, so mʲe; ぇ itself then
      // gives nothing.
      std::string sound(value.substr(0, Text::lastScalarStart(value)));
      sound += kanaValue(next);
      return sound;
    }
  }
  // A small kana that joined neither neighbour is silent, although the table has a value for it.
  if (inKanaSet(current, sutegana)) return {};
  if (current == "ー") return "ː";
  if (current == "っ") return "ʔ";
  // ん reads the IPA of the next kana: in さんぽ it is m; at the end of the word it is ɴ.
  if (current == "ん") return std::string(moraicN(next.empty() ? std::string_view() : kanaValue(next)));
  return std::string(kanaValue(current));
}

// Content is tested before category: an all-ASCII surface, an empty one included, comes back
// unchanged whatever charType says. The reading path uses word.hira as given, without
// katakanaToHiragana.
std::string romajiWord(const Word& word) {
  const auto surface = Text::characters(word.surface);
  if (std::all_of(surface.begin(), surface.end(), isAsciiCharacter)) return word.surface;
  std::string out;
  if (word.charType == symbolCategory) {
    for (const auto character : surface) {
      const auto found = kanaTable().find(character);
      out += found == kanaTable().end() ? character : found->second;
    }
    return out;
  }
  if (word.charType != readingCategory) return {};
  const auto hira = Text::characters(word.hira);
  for (std::size_t index = 0; index < hira.size(); ++index) {
    // Neighbours come from this word only, so a small kana that opens a word has nothing to join
    // and is silent.
    out += singleMapping(index == 0 ? std::string_view() : hira[index - 1], hira[index],
                         index + 1 == hira.size() ? std::string_view() : hira[index + 1]);
  }
  return out;
}

}  // namespace quenvox::JapaneseCutlet
