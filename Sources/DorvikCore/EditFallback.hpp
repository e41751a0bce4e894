#pragma once

#include <optional>

#include "DorvikCore/EditCommand.hpp"
#include "DorvikCore/EditError.hpp"
#include "DorvikCore/Span.hpp"

// When a change command that cannot be carried out is typed as dictation instead: "change
// ... to ..." said with nothing to change, or about a dictated span that does not hold the
// phrase, is more likely text than a command.
namespace dorvik::EditFallback {

bool dictatesInstead(const EditCommand& command, const EditError& error, const std::optional<Span>& span,
                     bool selectionActive);

}  // namespace dorvik::EditFallback
