/*
 * Rewrite requests count as equal when canonically equivalent, e.g. precomposed or decomposed
 * accents.
 */
#include "DorvikCore/EditCommand.hpp"

#include "Platform/Text/UnicodeText.hpp"

namespace dorvik {

bool EditCommand::Rewrite::operator==(const Rewrite& other) const {
  return platform::UnicodeText::canonicallyEqual(request, other.request);
}

}  // namespace dorvik
