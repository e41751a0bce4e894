/*
 * Linear membership tests over the header's two language lists; matching is exact and
 * case-sensitive, so "EN" is not found.
 */
#include "Quenvox/TTS/Supertonic3/Supertonic3Constants.hpp"

#include <algorithm>

namespace quenvox::Supertonic3Constants {

bool isAvailable(std::string_view language) {
  return std::find(availableLanguages.begin(), availableLanguages.end(), language) != availableLanguages.end();
}

bool isCJK(std::string_view language) {
  return std::find(cjkLanguages.begin(), cjkLanguages.end(), language) != cjkLanguages.end();
}

}  // namespace quenvox::Supertonic3Constants
