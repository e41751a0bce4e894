/*
 * Compares planned edits, treating canonically equivalent replacements as equal and every other
 * member exactly.
 */
#include "DorvikCore/SpanEdit.hpp"

#include "Platform/Text/UnicodeText.hpp"

namespace dorvik {

bool SpanEdit::operator==(const SpanEdit& other) const {
  return field == other.field && range == other.range &&
         platform::UnicodeText::canonicallyEqual(replacement, other.replacement) && kind == other.kind;
}

}  // namespace dorvik
