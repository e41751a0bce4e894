/*
 * Reads the focused accessibility element of whatever application has focus, describes it as a
 * FieldProbe (identity, owning application, role, selection and value), and edits it by selecting
 * a range and then writing the selected text. Every query treats a failed call or a value of the
 * wrong type as absent, so callers get an empty optional, a null element or false instead of an
 * error.
 */
#include "Dorvik/AXField.hpp"

#include "DorvikCore/InsertionPlanner.hpp"
#include "Platform/Accessibility/AXAttribute.hpp"

namespace dorvik {

namespace AXAttribute = platform::AXAttribute;

// Both the system-wide element and the focused element get the same messaging timeout, so this
// query and any later call on the returned element are bounded alike; null comes back if any step
// fails.
platform::AXElementRef AXField::focusedElement() const {
  const auto systemWide = accessibility_.systemWideElement();
  if (!systemWide) return nullptr;
  systemWide->setMessagingTimeout(messagingTimeout);
  const auto focused = systemWide->attributeValue(AXAttribute::focusedUIElement);
  if (!focused) return nullptr;
  const auto* element = std::get_if<platform::AXElementRef>(&focused.value());
  if (!element || !*element) return nullptr;
  (*element)->setMessagingTimeout(messagingTimeout);
  return *element;
}

FieldIdentity AXField::identity(const platform::AXElement& element) {
  // A missing process identifier becomes 0, so fields of unknown processes share pid 0 and differ
  // only by element hash.
  return {element.processIdentifier().optional().value_or(0), element.hashValue()};
}

FieldProbe AXField::probe(const platform::AXElementRef& element) const {
  if (!element) return {};
  FieldProbe probe;
  probe.field = identity(*element);
  probe.bundleID = accessibility_.applicationIdentifier(probe.field->pid);
  probe.role = string(*element, AXAttribute::role);
  probe.subrole = string(*element, AXAttribute::subrole);
  probe.selectedTextSettable = isSettable(*element, AXAttribute::selectedText);
  probe.selectedRangeSettable = isSettable(*element, AXAttribute::selectedTextRange);
  probe.selectedRange = selectedRange(*element);
  probe.value = string(*element, AXAttribute::value);
  return probe;
}

std::optional<std::string> AXField::string(const platform::AXElement& element, std::string_view attribute) {
  const auto value = element.attributeValue(attribute);
  if (!value) return std::nullopt;
  const auto* text = std::get_if<std::string>(&value.value());
  if (!text) return std::nullopt;
  return *text;
}

std::optional<TextRange> AXField::selectedRange(const platform::AXElement& element) {
  const auto value = element.attributeValue(AXAttribute::selectedTextRange);
  if (!value) return std::nullopt;
  const auto* range = std::get_if<platform::AXRange>(&value.value());
  if (!range) return std::nullopt;
  return TextRange{range->location, range->length};
}

bool AXField::isSettable(const platform::AXElement& element, std::string_view attribute) {
  // A query that errors counts as not settable, whatever it would have said.
  const auto settable = element.isAttributeSettable(attribute);
  return settable && settable.value();
}

// Writing the range is not enough: the range is read back and handed to
// InsertionPlanner::selectionTookEffect, so a field that accepts the write but moves or ignores
// the selection yields false.
bool AXField::selectConfirmed(const TextRange& range, platform::AXElement& element) {
  // No range value can be made of a negative position or length.
  if (range.location < 0 || range.length < 0) return false;
  const platform::AXValue wanted = platform::AXRange{range.location, range.length};
  if (element.setAttributeValue(AXAttribute::selectedTextRange, wanted) != platform::AXError::success) return false;
  return InsertionPlanner::selectionTookEffect(range, selectedRange(element));
}

bool AXField::replace(const TextRange& range, std::string_view text, platform::AXElement& element) {
  // The text is written only once the selection is confirmed, so it replaces exactly that range;
  // otherwise the field is left untouched.
  if (!selectConfirmed(range, element)) return false;
  return element.setAttributeValue(AXAttribute::selectedText, platform::AXValue(std::string(text))) ==
         platform::AXError::success;
}

}  // namespace dorvik
