/*
 * Derives a span's UTF-16 range and compares spans field by field.
 */
#include "DorvikCore/Span.hpp"

#include "Platform/Text/UnicodeText.hpp"

namespace dorvik {

std::optional<TextRange> Span::range() const {
  if (!location) return std::nullopt;
  // "a" followed by an emoji outside the basic plane gives length 3.
  return TextRange{*location, platform::UnicodeText::utf16Length(text)};
}

bool Span::operator==(const Span& other) const {
  // Text is compared canonically, so composed and decomposed accented letters are equal.
  return field == other.field && location == other.location &&
         platform::UnicodeText::canonicallyEqual(text, other.text) && method == other.method &&
         dictated == other.dictated;
}

}  // namespace dorvik
