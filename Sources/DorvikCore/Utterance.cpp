/*
 * Equality first requires the same kind, then compares dictated text by canonical equivalence or
 * commands by their own equality.
 */
#include "DorvikCore/Utterance.hpp"

#include "Platform/Text/UnicodeText.hpp"

namespace dorvik {

bool Utterance::operator==(const Utterance& other) const {
  if (value_.index() != other.value_.index()) return false;
  if (const auto* text = dictation()) return platform::UnicodeText::canonicallyEqual(*text, *other.dictation());
  return *command() == *other.command();
}

}  // namespace dorvik
