#include "DorvikCore/WhisperLanguages.hpp"

#include <algorithm>

#include "DorvikCore/WhisperModels.hpp"

namespace dorvik::WhisperLanguages {

bool isMultilingual(std::string_view model) { return !WhisperModels::shortName(model).ends_with(".en"); }

std::string whisperCode(std::string_view language, std::string_view model) {
  if (!isMultilingual(model)) return "en";
  // Locale keywords follow "@"; the language is the part before the region or script.
  std::string code(language.substr(0, language.find('@')));
  for (char& c : code)
    if (c == '-') c = '_';
  code.erase(std::min(code.find('_'), code.size()));
  if (code == "nb") return "no";
  if (code == "jv") return "jw";
  return code;
}

}  // namespace dorvik::WhisperLanguages
