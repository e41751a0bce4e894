// Any text as a dictation language, a system language and platform locales (the settings
// file and the locale environment carry what anyone wrote there): never a crash, and every
// match is one of the options.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "DorvikCore/DictationLanguage.hpp"
#include "DorvikCore/DictationLanguageTexts.hpp"
#include "DorvikCore/LanguageRouting.hpp"
#include "DorvikCore/WhisperLanguages.hpp"

namespace DL = dorvik::DictationLanguage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Lines: the wanted language, then the system's languages and installed locales alike.
  std::vector<std::string> lines;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty() && lines.size() < 16) {
    const auto newline = rest.find('\n');
    lines.emplace_back(rest.substr(0, newline));
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
  }
  if (lines.empty()) return 0;
  const std::string wanted = lines.front();
  const std::vector<std::string> others(lines.begin() + 1, lines.end());

  static_cast<void>(DL::languageCode(wanted));
  static_cast<void>(DL::script(wanted));
  static_cast<void>(DL::displayName(wanted, others.empty() ? "en" : others.front()));
  static_cast<void>(dorvik::WhisperLanguages::whisperCode(wanted, "ggml-small.bin"));

  const auto options = DL::appleOptions(others);
  if (const auto found = DL::match(wanted, options)) {
    if (std::find(options.begin(), options.end(), *found) == options.end()) __builtin_trap();
  }
  const auto resolved = DL::resolve(wanted, others, options);
  if (resolved.has_value() == options.empty()) __builtin_trap();
  static_cast<void>(DL::pickerRows(wanted, options, "en"));
  static_cast<void>(DL::unavailableNote(wanted, others.empty() ? "en" : others.front(),
                                        dorvik::EngineChoice::apple("en_US"), "en"));
  static_cast<void>(DL::appleDownloadNote(options, others, "en"));
  static_cast<void>(DL::commandsNote(wanted, "en"));
  const dorvik::LanguageInventory inventory{others, others, {}, {}};
  static_cast<void>(dorvik::LanguageRouting::engine(wanted, dorvik::EnginePreference::apple, inventory, others,
                                                    std::nullopt, std::nullopt));
  return 0;
}
