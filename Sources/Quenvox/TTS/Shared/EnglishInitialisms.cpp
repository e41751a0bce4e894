#include "Quenvox/TTS/Shared/EnglishInitialisms.hpp"

namespace quenvox::EnglishInitialisms {

const std::set<std::string, std::less<>>& letterNameOverrides() {
  static const std::set<std::string, std::less<>> overrides{"AI", "US"};
  return overrides;
}

bool isCandidate(std::string_view word) {
  // ASCII capitals are one byte and one character each, so bytes count characters here.
  if (word.size() < 2 || word.size() > 5) return false;
  for (const char c : word) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

}  // namespace quenvox::EnglishInitialisms
