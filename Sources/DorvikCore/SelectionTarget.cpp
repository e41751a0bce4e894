/*
 * Turns the field's current selection into a non-dictated span and decides whether it replaces the
 * tracked span as the target of a voice command.
 */
#include "DorvikCore/SelectionTarget.hpp"

#include "DorvikCore/InsertionPlanner.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace dorvik::SelectionTarget {

namespace UT = platform::UnicodeText;

std::optional<Span> span(const FieldProbe& probe) {
  if (!probe.field || !probe.selectedRange || probe.selectedRange->length < 1 || !probe.value) return std::nullopt;
  if (probe.role == InsertionPlanner::secureTextFieldRole || probe.subrole == InsertionPlanner::secureTextFieldRole)
    return std::nullopt;
  const TextRange range = *probe.selectedRange;
  const std::int64_t length = UT::utf16Length(*probe.value);
  // The range is checked in UTF-16 units without computing location plus length, so a huge length
  // cannot overflow. For a value of 5 units, location 2 with length 4 fails.
  if (range.location < 0 || range.location > length || range.length > length - range.location) return std::nullopt;
  const std::optional<std::size_t> begin = UT::byteOffset(*probe.value, range.location);
  const std::optional<std::size_t> end = UT::byteOffset(*probe.value, range.location + range.length);
  // A missing byte offset means the UTF-16 range cannot be cut out of the UTF-8 value.
  if (!begin || !end) return std::nullopt;
  return Span{*probe.field, range.location, probe.value->substr(*begin, *end - *begin), InsertionMethod::accessibility,
              false};
}

bool shouldAdopt(const Span& selection, const EditCommand& command, const std::optional<Span>& tracked) {
  if (command.is<EditCommand::Undo>()) return false;
  if (!tracked || tracked->field != selection.field) return true;
  // On the same field, a tracked span without a location has no range, so the selection is always
  // adopted.
  return selection.range() != tracked->range();
}

}  // namespace dorvik::SelectionTarget
