/*
 * Parses the polyphone list into the sorted label classes and each character's candidate indices,
 * and converts Bopomofo labels to tone-digit text or to pinyin syllables. The constructor
 * validates each line, numbers characters by first appearance and collects the distinct labels in
 * a set. A label's index is known only once every line is read and the labels are sorted, so rows
 * are buffered and turned into index lists afterwards. syllable() reads a label as an optional
 * initial, medial and rhyme, maps medial and rhyme to a pinyin final, then spells that final with
 * or without the initial.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quenvox {

namespace {

namespace U = platform::UnicodeText;

// Trims tabs and every Unicode space separator, so an ideographic space is trimmed too; splitting
// into columns uses only ASCII space and tab.
bool isCatalogBlank(char32_t scalar) { return scalar == U'\t' || U::isSpaceSeparator(scalar); }

std::string_view trimmedBlanks(std::string_view text) { return U::trimmed(text, isCatalogBlank); }

// The tone a label's last character marks: ˊ 2, ˇ 3, ˋ 4, ˙ 5; none for an unmarked label.
std::optional<int> toneMark(char32_t scalar) {
  switch (scalar) {
    case U'\u02CA': return 2;
    case U'\u02C7': return 3;
    case U'\u02CB': return 4;
    case U'\u02D9': return 5;
    default: return std::nullopt;
  }
}

// Bopomofo letters ㄅ (U+3105) to ㄙ (U+3119) as pinyin initials.
constexpr std::array<std::string_view, 21> zhuyinInitials{"b", "p", "m", "f", "d",  "t",  "n",  "l", "g", "k", "h",
                                                          "j", "q", "x", "zh", "ch", "sh", "r", "z", "c", "s"};
// ㄚ (U+311A) to ㄦ (U+3126) as the pinyin of the rhyme without a medial; ㄝ alone is ê, which
// the phoneme alphabet has no symbol for.
constexpr std::array<std::string_view, 13> zhuyinRhymes{"a",  "o",  "e",   "",    "ai", "ei", "ao",
                                                        "ou", "an", "en", "ang", "eng", "er"};

enum class Medial { none, i, u, v };

// The pinyin final (without y or w) of a medial and a rhyme letter index (or none).
std::optional<std::string> pinyinFinal(Medial medial, std::optional<std::size_t> rhyme) {
  const std::string plain = rhyme ? std::string(zhuyinRhymes[*rhyme]) : std::string();
  switch (medial) {
    case Medial::none:
      // ㄝ alone maps to an empty rhyme, so it has no final and the label is rejected.
      if (rhyme && plain.empty()) return std::nullopt;
      return plain;
    case Medial::i:
      if (!rhyme) return "i";
      if (plain == "ou") return "iou";
      if (plain == "en") return "in";
      if (plain == "eng") return "ing";
      if (plain == "e" || plain == "ei" || plain == "er") return std::nullopt;
      // The empty rhyme here is ㄝ: ㄧㄝ gives ie, and ㄧㄚ gives ia.
      return "i" + (plain.empty() ? std::string("e") : plain);
    case Medial::u:
      if (!rhyme) return "u";
      if (plain == "ei") return "uei";
      if (plain == "en") return "uen";
      if (plain == "eng") return "ueng";
      // Medial u takes only these rhymes besides ei, en and eng above; ㄨㄛ gives uo, while ㄨㄜ
      // fails.
      if (plain == "a" || plain == "o" || plain == "ai" || plain == "an" || plain == "ang") return "u" + plain;
      return std::nullopt;
    case Medial::v:
      if (!rhyme) return "v";
      if (plain.empty()) return "ve";
      if (plain == "an") return "van";
      if (plain == "en") return "vn";
      // ㄩㄥ is written iong, which then spells yong alone or jiong after j.
      if (plain == "eng") return "iong";
      return std::nullopt;
  }
  return std::nullopt;
}

// The written pinyin of a final after no initial: y and w spellings.
std::string withoutInitial(const std::string& final) {
  // For example, in gives yin, iou gives you and ueng gives weng; the general rules turn ia into
  // ya, uo into wo and ve into yue.
  if (final == "i" || final == "in" || final == "ing") return "y" + final;
  if (final == "u") return "wu";
  if (final == "iou") return "you";
  if (final == "iong") return "yong";
  if (final == "ueng") return "weng";
  if (final.starts_with("i")) return "y" + final.substr(1);
  if (final.starts_with("u")) return "w" + final.substr(1);
  if (final.starts_with("v")) return "yu" + final.substr(1);
  return final;
}

// The written pinyin of an initial and a final: the abbreviated finals, u for ü after j q x,
// the apical i after the sibilants.
std::string withInitial(std::string_view initial, std::string final) {
  const bool sibilant = initial == "zh" || initial == "ch" || initial == "sh" || initial == "r" || initial == "z" ||
                        initial == "c" || initial == "s";
  // An initial with no final: ㄓ gives zhi, ㄙ gives si.
  if (final.empty() && sibilant) return std::string(initial) + "i";
  if (final == "iou") final = "iu";
  if (final == "uei") final = "ui";
  if (final == "uen") final = "un";
  // For example, ㄉㄨㄥ has final ueng and is written dong.
  if (final == "ueng") final = "ong";
  // ü stays v after other initials, so ㄌㄩ gives lv while ㄐㄩ gives ju.
  if ((initial == "j" || initial == "q" || initial == "x") && final.starts_with("v")) final[0] = 'u';
  return std::string(initial) + final;
}

}  // namespace

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
  if (U::sanitized(text) != text) throw LoadError::malformed("file is not UTF-8 text");
  std::set<std::string> labelSet;
  std::vector<std::pair<std::string, std::string>> rows;  // character, label, in file order
  std::size_t start = 0;
  // The <= lets the text after the last line break still be read; a final break yields one empty
  // line, and CRLF an empty line between \r and \n, both skipped.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    const auto line = trimmedBlanks(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const auto separator = line.find_first_of(" \t");
    if (separator == std::string_view::npos) {
      throw LoadError::malformed("expected '<hanzi><sep><bopomofo>', got '" + std::string(line) + "'");
    }
    const auto character = line.substr(0, separator);
    if (U::characterCount(character, 2) != 1) {
      throw LoadError::malformed("expected single hanzi in column 1, got '" + std::string(character) + "'");
    }
    // The label starts at the first non-space, non-tab after the separator and is trimmed again,
    // so several blanks between columns are allowed.
    const auto label = trimmedBlanks(line.substr(line.find_first_not_of(" \t", separator)));
    if (label.empty()) throw LoadError::malformed("empty bopomofo for '" + std::string(character) + "'");
    // charIndex_ gives each character its position in chars_, fixed by its first line.
    if (!charIndex_.contains(std::string(character))) {
      charIndex_.emplace(character, static_cast<std::int64_t>(chars_.size()));
      chars_.emplace_back(character);
    }
    labelSet.emplace(label);
    rows.emplace_back(character, label);
  }
  // std::string orders UTF-8 bytes as unsigned values, which is code point order.
  labels_.assign(labelSet.begin(), labelSet.end());
  for (const auto& row : rows) {
    // Every row label is in labels_, so lower_bound lands on it exactly; with labels ㄅㄚ and ㄇㄚ
    // their indices are 0 and 1.
    const auto index = static_cast<std::int64_t>(
        std::lower_bound(labels_.begin(), labels_.end(), row.second) - labels_.begin());
    auto& candidates = candidatesByChar_[row.first];
    // A repeated line for the same character and label adds nothing; the first occurrence fixes
    // the order.
    if (std::find(candidates.begin(), candidates.end(), index) == candidates.end()) candidates.push_back(index);
  }
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& fileURL) {
  const auto text = platform::FileContents::readOrThrow(fileURL, maxFileBytes);
  // Checked here so a file that is not UTF-8 surfaces as a FileError naming the path before the
  // constructor's check would throw LoadError.
  if (U::sanitized(text) != text) {
    throw platform::FileError("read as UTF-8 text", fileURL, std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return MandarinPolyphoneCatalog(text);
}

const std::vector<std::int64_t>* MandarinPolyphoneCatalog::candidates(std::string_view character) const {
  const auto found = candidatesByChar_.find(std::string(character));
  return found == candidatesByChar_.end() ? nullptr : &found->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(std::int64_t label) const {
  // Indices outside labels_, negative ones included, give nothing.
  if (label < 0 || label >= static_cast<std::int64_t>(labels_.size())) return std::nullopt;
  return labels_[static_cast<std::size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(std::int64_t label) const {
  const auto text = bopomofo(label);
  if (!text) return std::nullopt;
  return toneDigitForm(*text);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view label) {
  if (label.empty()) return {};
  // Byte offset of the last scalar, so a multi-byte mark is cut off whole.
  const auto last = U::lastScalarStart(label);
  if (const auto tone = toneMark(U::lastScalar(label))) {
    return std::string(label.substr(0, last)) + std::to_string(*tone);
  }
  return std::string(label) + "1";
}

std::optional<MandarinPinyinNormalizer::Syllable> MandarinPolyphoneCatalog::syllable(std::string_view label) {
  if (label.empty()) return std::nullopt;
  // An unmarked label is first tone, as in toneDigitForm.
  int tone = 1;
  if (const auto mark = toneMark(U::lastScalar(label))) {
    tone = *mark;
    label = label.substr(0, U::lastScalarStart(label));
  }
  std::u32string letters;
  for (std::size_t offset = 0; offset < label.size();) letters.push_back(U::decode(label, offset));

  std::size_t position = 0;
  std::optional<std::string_view> initial;
  if (position < letters.size() && letters[position] >= U'\u3105' && letters[position] <= U'\u3119') {
    initial = zhuyinInitials[letters[position] - U'\u3105'];
    ++position;
  }
  Medial medial = Medial::none;
  if (position < letters.size()) {
    switch (letters[position]) {
      case U'\u3127': medial = Medial::i; break;
      case U'\u3128': medial = Medial::u; break;
      case U'\u3129': medial = Medial::v; break;
      default: break;
    }
    if (medial != Medial::none) ++position;
  }
  std::optional<std::size_t> rhyme;
  if (position < letters.size() && letters[position] >= U'\u311A' && letters[position] <= U'\u3126') {
    rhyme = letters[position] - U'\u311A';
    ++position;
  }
  // Leftover letters, whether out of order or outside the three ranges, reject the label, as does
  // a label with none of the three parts, such as a bare tone mark.
  if (position != letters.size() || (!initial && medial == Medial::none && !rhyme)) return std::nullopt;
  const auto final = pinyinFinal(medial, rhyme);
  if (!final) return std::nullopt;
  // Example: ㄒㄧㄥˊ gives initial x, medial i and rhyme ㄥ (index 11, eng), so the final is ing, the
  // base xing and the tone 2.
  const std::string base = initial ? withInitial(*initial, *final) : withoutInitial(*final);
  if (base.empty()) return std::nullopt;
  return MandarinPinyinNormalizer::Syllable{base, tone, false};
}

}  // namespace quenvox
