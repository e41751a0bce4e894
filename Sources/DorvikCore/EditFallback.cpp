/*
 * Falls back to dictation only for change commands made with no selection active.
 */
#include "DorvikCore/EditFallback.hpp"

namespace dorvik::EditFallback {

bool dictatesInstead(const EditCommand& command, const EditError& error, const std::optional<Span>& span,
                     bool selectionActive) {
  if (!command.is<EditCommand::Change>() || selectionActive) return false;
  // Only when no span exists at all.
  if (error.kind() == EditError::Kind::noSpan) return !span;
  // A span that was not dictated never falls back.
  if (error.kind() == EditError::Kind::notFound) return span && span->dictated;
  return false;
}

}  // namespace dorvik::EditFallback
