#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Accessibility/InMemoryElement.hpp"

namespace platform {

// The accessibility interface of a simulated desktop: tests launch applications, make their
// elements and move the keyboard focus. Also the stand-in where the desktop offers no
// accessibility interface (nothing focused).
class InMemoryAccessibility final : public Accessibility {
 public:
  InMemoryAccessibility();

  AXElementRef systemWideElement() override { return systemWide_; }
  bool isProcessTrusted() const override { return *trusted_; }
  std::optional<std::string> applicationIdentifier(std::int32_t pid) const override;

  // The desktop's side.
  // Untrusted, every element answers apiDisabled.
  void setProcessTrusted(bool trusted) { *trusted_ = trusted; }
  void launchApplication(std::int32_t pid, std::optional<std::string> identifier);
  void quitApplication(std::int32_t pid) { applications_.erase(pid); }
  // A new element of the application with `pid`, with no attributes.
  std::shared_ptr<InMemoryElement> makeElement(std::int32_t pid);
  // An editable text field: the role, the text, the selection, and settable "AXValue",
  // "AXSelectedText" and "AXSelectedTextRange".
  std::shared_ptr<InMemoryElement> makeTextField(std::int32_t pid, std::string text, AXRange selection,
                                                 std::string role = "AXTextField");
  // Gives `element` the keyboard focus; nullptr leaves nothing focused.
  void focus(AXElementRef element);
  InMemoryElement& systemWide() { return *systemWide_; }

 private:
  std::shared_ptr<bool> trusted_ = std::make_shared<bool>(true);
  std::int64_t nextHash_ = 0x5EED0001;
  std::shared_ptr<InMemoryElement> systemWide_;
  std::map<std::int32_t, std::optional<std::string>> applications_;
};

}  // namespace platform
