/*
 * Holds the simulated desktop: one trust flag shared by every element it makes, a counter giving
 * each element its own hash, the system-wide element whose "AXFocusedUIElement" is the keyboard
 * focus, and the map of running applications. The system-wide element is the first one made, so it
 * takes the first hash.
 */
#include "Platform/Accessibility/InMemoryAccessibility.hpp"

#include "Platform/Accessibility/AXAttribute.hpp"

namespace platform {

InMemoryAccessibility::InMemoryAccessibility() : systemWide_(makeElement(0)) {}

std::optional<std::string> InMemoryAccessibility::applicationIdentifier(std::int32_t pid) const {
  const auto found = applications_.find(pid);
  // A launched application with no identifier answers nothing, the same as an unknown pid.
  return found == applications_.end() ? std::nullopt : found->second;
}

void InMemoryAccessibility::launchApplication(std::int32_t pid, std::optional<std::string> identifier) {
  applications_[pid] = std::move(identifier);
}

std::shared_ptr<InMemoryElement> InMemoryAccessibility::makeElement(std::int32_t pid) {
  return std::shared_ptr<InMemoryElement>(new InMemoryElement(trusted_, pid, nextHash_++));
}

std::shared_ptr<InMemoryElement> InMemoryAccessibility::makeTextField(std::int32_t pid, std::string text,
                                                                      AXRange selection, std::string role) {
  auto field = makeElement(pid);
  field->set(AXAttribute::role, std::move(role));
  field->set(AXAttribute::value, std::move(text));
  for (const auto attribute : {AXAttribute::value, AXAttribute::selectedText, AXAttribute::selectedTextRange}) {
    field->setSettable(attribute, true);
  }
  // Set after the text, since clamping measures the value just stored.
  field->set(AXAttribute::selectedTextRange, field->clampedToText(selection));
  return field;
}

void InMemoryAccessibility::focus(AXElementRef element) {
  if (element) {
    systemWide_->set(AXAttribute::focusedUIElement, std::move(element));
  } else {
    systemWide_->remove(AXAttribute::focusedUIElement);
  }
}

}  // namespace platform
