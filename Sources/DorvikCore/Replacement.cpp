/*
 * Compares replacements by canonical equivalence of both texts, so equivalent spellings with
 * different composition match.
 */
#include "DorvikCore/Replacement.hpp"

#include "Platform/Text/UnicodeText.hpp"

namespace dorvik {

bool Replacement::operator==(const Replacement& other) const {
  return platform::UnicodeText::canonicallyEqual(from, other.from) &&
         platform::UnicodeText::canonicallyEqual(to, other.to);
}

}  // namespace dorvik
