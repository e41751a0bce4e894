/*
 * Gives each error kind its status-line text and compares errors by kind and by canonically
 * equivalent phrase.
 */
#include "DorvikCore/EditError.hpp"

#include "Platform/Text/UnicodeText.hpp"

namespace dorvik {

std::string EditError::message() const {
  switch (kind_) {
    // Only this kind shows its phrase, set in curly quotes.
    case Kind::notFound: return "Couldn't find \u201C" + phrase_ + "\u201D in the last dictation";
    case Kind::noSpan: return "Nothing dictated yet to edit";
    case Kind::nothingToUndo: return "Nothing to undo";
    case Kind::spanLost: return "The last dictation was changed; edit skipped";
    case Kind::emptySpan: return "The last dictation is empty";
    case Kind::unsupportedField: return "This field can't be edited by voice";
    case Kind::notPasted: return "Couldn't paste the change; the text is unchanged";
  }
  // Reached only when `kind_` holds no named enumerator.
  return {};
}

bool EditError::operator==(const EditError& other) const {
  // Every factory except `notFound` leaves the phrase empty, so for those the kind alone decides.
  return kind_ == other.kind_ && platform::UnicodeText::canonicallyEqual(phrase_, other.phrase_);
}

}  // namespace dorvik
