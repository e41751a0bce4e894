#pragma once

#include <optional>

#include "DorvikCore/EditCommand.hpp"
#include "DorvikCore/FieldProbe.hpp"
#include "DorvikCore/Span.hpp"

// A selection the user made in the field, taken as the target of a voice command in place of
// the tracked span.
namespace dorvik::SelectionTarget {

// The selected text as a span (not dictated); nothing without a readable, non-empty selection
// inside the value, in a secure field, or when the selection splits a surrogate pair.
std::optional<Span> span(const FieldProbe& probe);

// Whether the selection becomes the command's target: never for undo, which acts on the
// tracked span's history; otherwise when it is not exactly the tracked span.
bool shouldAdopt(const Span& selection, const EditCommand& command, const std::optional<Span>& tracked);

}  // namespace dorvik::SelectionTarget
