#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DorvikCore/Vocabulary.hpp"
#include "Platform/Text/Regex.hpp"

namespace dorvik {

// The rules of a vocabulary compiled once, searched as the single expression
//   (?<![\p{L}\p{N}])(?:(e1)|(e2)|...)(?![\p{L}\p{N}])   (case-insensitive)
// whose alternatives e1, e2, ... are the spoken forms, longest first: at the leftmost place
// where any spoken form matches, the first one in that order wins.
//
// ICU tries every alternative at every word start, which for hundreds of rules costs tens of
// milliseconds per transcript, and closing the two classes over case costs two milliseconds
// per compiled expression. So each alternative is compiled on its own, without the classes,
// and tried only where it can match:
// - places right after a scalar of the class are skipped (the look-behind refuses them);
// - a case-insensitive match begins with the case folding of the spoken form's first word, so
//   each form is filed under the first scalars of that folding, and a place is tried only with
//   the forms filed under the folding of the text there, in their order;
// - a form's match ends at one place (its words hold no separators), so the look-ahead is
//   checked on the scalar after it, and on failure the next form is tried.
// The result is that of the single expression.
class VocabularyMatcher {
 public:
  explicit VocabularyMatcher(const std::vector<Vocabulary::Rule>& rules);

  std::string apply(std::string_view text) const;

 private:
  struct Entry {
    platform::Regex regex;
    std::string written;
  };

  using Key = std::uint64_t;  // up to keyLength folded scalars
  static constexpr std::size_t keyLength = 3;
  static Key key(std::u32string_view folded);

  // The entries that may match at a byte offset, in priority order.
  std::vector<std::uint32_t> candidatesAt(std::string_view text, std::size_t offset) const;

  std::vector<Entry> entries_;  // in priority order
  std::unordered_map<Key, std::vector<std::uint32_t>> byKey_;
  bool compiled_ = true;  // false when some spoken form did not compile: no rule applies
};

}  // namespace dorvik
