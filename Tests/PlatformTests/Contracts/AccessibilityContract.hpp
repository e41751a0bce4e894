#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Accessibility/KeyPoster.hpp"
#include "PlatformTests/Contracts/Contract.hpp"

namespace contracts {

struct AccessibilityHarness {
  virtual ~AccessibilityHarness() = default;
  virtual platform::Accessibility& accessibility() = 0;
  virtual platform::KeyPoster& keyPoster() = 0;

  // Another application shows an editable text field holding `text` with the caret at its
  // end, and gives it the keyboard focus. Answers the application's process identifier.
  virtual std::int32_t focusTextField(const std::string& text) = 0;
  // The same for a password field holding `secret`.
  virtual std::int32_t focusPasswordField(const std::string& secret) = 0;
  // The application identifier the focused field's application goes by.
  virtual std::optional<std::string> expectedApplicationIdentifier() = 0;
  // The text the focused field holds now, as its application sees it.
  virtual std::string fieldText() = 0;
};

using AccessibilityContract = ContractTest<AccessibilityHarness>;

}  // namespace contracts
