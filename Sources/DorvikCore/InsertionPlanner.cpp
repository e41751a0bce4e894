#include "DorvikCore/InsertionPlanner.hpp"

#include <algorithm>

#include "Platform/Text/UnicodeText.hpp"

namespace dorvik::InsertionPlanner {

namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

}  // namespace

InsertionDecision decide(const FieldProbe& probe, const std::optional<FieldIdentity>& focusAtStart) {
  if (!probe.field) return InsertionDecision::refuse(RefusalReason::noFocusedField);
  if (!focusAtStart || *focusAtStart != *probe.field) return InsertionDecision::refuse(RefusalReason::focusChanged);
  if (!probe.role) return InsertionDecision::refuse(RefusalReason::unknownField);
  if (*probe.role == secureTextFieldRole || probe.subrole == secureTextFieldRole) {
    return InsertionDecision::refuse(RefusalReason::secureField);
  }
  if (contains(nonEditableRoles, *probe.role)) return InsertionDecision::refuse(RefusalReason::notEditable);
  if (probe.bundleID && contains(pasteOnlyBundleIDs, *probe.bundleID)) return InsertionDecision::paste();
  return probe.selectedTextSettable ? InsertionDecision::accessibility() : InsertionDecision::paste();
}

InsertionDecision decide(const FieldProbe& probe, const RecordingStart& start) {
  return decide(probe, start.focus);
}

bool insertionTookEffect(const std::optional<std::string>& before, const std::optional<std::string>& after,
                         std::string_view inserted) {
  if (!before || !after) return true;  // the value cannot be read, so nothing can be checked
  if (platform::UnicodeText::canonicallyEqual(*before, *after)) return false;
  return after->find(platform::UnicodeText::trimmedWhitespace(inserted)) != std::string::npos;
}

bool selectionTookEffect(const TextRange& wanted, const std::optional<TextRange>& actual) {
  return actual == wanted;
}

EditRoute editRoute(const FieldProbe& probe, const Span& span) {
  if (!span.location || !probe.selectedRangeSettable) return EditRoute::unsupported;
  if (span.method == InsertionMethod::accessibility && probe.selectedTextSettable) return EditRoute::accessibility;
  return EditRoute::selectThenPaste;  // a pasted span is replaced by pasting
}

}  // namespace dorvik::InsertionPlanner
