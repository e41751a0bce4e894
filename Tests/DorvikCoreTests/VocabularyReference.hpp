#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DorvikCore/Vocabulary.hpp"
#include "Platform/Text/Regex.hpp"

namespace dorvik::testing {

// The vocabulary rules applied the plain way: one case-insensitive ICU expression holding
// every spoken form, longest first, searched once over the text. Slow for many rules; the
// fast matcher must give the same text.
class SingleExpressionVocabulary {
 public:
  explicit SingleExpressionVocabulary(const Vocabulary& vocabulary);
  std::string apply(std::string_view text) const;

 private:
  std::optional<platform::Regex> regex_;
  std::vector<std::string> written_;  // by capture group, from 1
};

}  // namespace dorvik::testing
