#include "Quenvox/Shared/StringUtils.hpp"

#include <unordered_map>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::StringUtils {
namespace {

// Numbers each character so that canonically equivalent characters share a number; each
// distinct spelling is compared once instead of once per table cell.
class CharacterClasses {
 public:
  int classOf(std::string_view character) {
    if (const auto known = spellings_.find(character); known != spellings_.end()) return known->second;
    int number = static_cast<int>(representatives_.size());
    for (std::size_t i = 0; i < representatives_.size(); ++i) {
      if (platform::UnicodeText::canonicallyEqual(representatives_[i], character)) {
        number = static_cast<int>(i);
        break;
      }
    }
    if (number == static_cast<int>(representatives_.size())) representatives_.push_back(character);
    spellings_.emplace(character, number);
    return number;
  }

 private:
  std::vector<std::string_view> representatives_;
  std::unordered_map<std::string_view, int> spellings_;
};

}  // namespace

std::size_t levenshteinDistance(std::string_view a, std::string_view b) {
  CharacterClasses classes;
  std::vector<int> first, second;
  for (auto character : platform::UnicodeText::characters(a)) first.push_back(classes.classOf(character));
  for (auto character : platform::UnicodeText::characters(b)) second.push_back(classes.classOf(character));
  return levenshteinDistance(first, second);
}

}  // namespace quenvox::StringUtils
