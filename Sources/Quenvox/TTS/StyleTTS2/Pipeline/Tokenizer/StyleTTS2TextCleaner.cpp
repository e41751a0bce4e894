/*
 * Builds the StyleTTS2 symbol table once, on first use, from the pad, punctuation, letter and IPA
 * runs split into grapheme clusters, and indexes each symbol by its NFC form. encode then maps
 * text to ids character by character. The static locals are initialized exactly once, even when
 * the first calls run at the same time.
 */
#include "Quenvox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::StyleTTS2TextCleaner {

namespace UnicodeText = platform::UnicodeText;

const std::vector<std::string>& symbols() {
  static const std::vector<std::string> table = [] {
    // The pad goes in first, so its id is 0, the same id encode pushes when prependPad is set.
    std::vector<std::string> list{std::string(padSymbol)};
    for (const std::string_view run : {punctuation, letters, ipaLetters}) {
      for (const std::string_view character : UnicodeText::characters(run)) list.emplace_back(character);
    }
    return list;
  }();
  return table;
}

const std::unordered_map<std::string, std::int32_t>& dictionary() {
  static const std::unordered_map<std::string, std::int32_t> table = [] {
    std::unordered_map<std::string, std::int32_t> map;
    const auto& list = symbols();
    for (std::size_t i = 0; i < list.size(); ++i) map[UnicodeText::nfc(list[i])] = static_cast<std::int32_t>(i);
    return map;
  }();
  return table;
}

std::vector<std::int32_t> encode(std::string_view text, bool prependPad) {
  const auto characters = UnicodeText::characters(text);
  std::vector<std::int32_t> ids;
  ids.reserve(characters.size() + (prependPad ? 1 : 0));
  if (prependPad) ids.push_back(0);
  const auto& table = dictionary();
  for (const std::string_view character : characters) {
    // ASCII needs no composing; anything else is looked up in its composed form.
    const auto found = character.size() == 1 ? table.find(std::string(character)) : table.find(UnicodeText::nfc(character));
    // A character with no symbol is dropped without any error.
    if (found != table.end()) ids.push_back(found->second);
  }
  return ids;
}

}  // namespace quenvox::StyleTTS2TextCleaner
