/*
 * Decodes the UTF-8 symbol table once into scalars, derives a scalar-to-position map from that
 * list, and turns phoneme text into ids and blank-separated id lists. Both are function-local
 * statics, so they are built on first use, once, even under concurrent calls.
 */
#include "Quenvox/TTS/Merriton/Pipeline/MerritonSymbols.hpp"

#include <unordered_map>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::MerritonSymbols {

namespace {

// "_", ; : , . ! ? ¡ ¿ — … " « » “ ” and the space, A to Z, a to z, then the phonetic run.
constexpr std::string_view table =
    "_;:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D "
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    "ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕʢǀǁǂǃˈˌːˑʼʴʰʱʲʷˠˤ˞↓↑→↗↘'̩'ᵻ";

const std::unordered_map<char32_t, std::int32_t>& scalarToID() {
  static const std::unordered_map<char32_t, std::int32_t> map = [] {
    std::unordered_map<char32_t, std::int32_t> ids;
    const auto& list = symbols();
    // A scalar that appears twice is overwritten by its later index, so the last position wins.
    for (std::size_t i = 0; i < list.size(); ++i) ids[list[i]] = static_cast<std::int32_t>(i);
    return ids;
  }();
  return map;
}

}  // namespace

const std::vector<char32_t>& symbols() {
  static const std::vector<char32_t> list = [] {
    std::vector<char32_t> scalars;
    std::size_t offset = 0;
    while (offset < table.size()) scalars.push_back(platform::UnicodeText::decode(table, offset));
    return scalars;
  }();
  return list;
}

std::vector<std::int32_t> sequence(std::string_view text) {
  const auto& ids = scalarToID();
  std::vector<std::int32_t> out;
  std::size_t offset = 0;
  while (offset < text.size()) {
    // decode advances offset on every call, so the loop always ends; scalars missing from the map
    // are dropped without error.
    if (const auto found = ids.find(platform::UnicodeText::decode(text, offset)); found != ids.end()) {
      out.push_back(found->second);
    }
  }
  return out;
}

std::vector<std::int32_t> intersperse(std::span<const std::int32_t> ids) {
  std::vector<std::int32_t> out;
  // Example: ids [5, 9] become [0, 5, 0, 9, 0].
  out.reserve(2 * ids.size() + 1);
  out.push_back(blank);
  for (const std::int32_t id : ids) {
    out.push_back(id);
    out.push_back(blank);
  }
  return out;
}

}  // namespace quenvox::MerritonSymbols
