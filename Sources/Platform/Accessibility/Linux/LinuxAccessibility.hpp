#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Accessibility/Linux/AccessibilityBusError.hpp"
#include "Platform/Core/Environment.hpp"

namespace platform {

class AtSpiThread;
class XConnection;

// The accessibility interface of a Linux desktop: other applications' elements through the
// accessibility bus (AT-SPI), and the X display's focus for the applications the bus does
// not show (many terminals, for one). The focused element is the one the bus last reported
// focused, as long as it still has the focus and belongs to the application of the X focus
// window; else a search of that application on the bus; else that window itself, which has
// the role "AXWindow" and no text, so text for it is pasted. Application identifiers come
// from the desktop file a program was started for or its windows' class (ApplicationNames).
//
// The process counts as trusted when the accessibility bus can be reached: Linux has no
// per-application permission for it.
class LinuxAccessibility final : public Accessibility {
 public:
  // Uses the accessibility bus named by `env` and the X display `display` (nothing: none),
  // each when it can be reached; throws AccessibilityBusError when neither can.
  explicit LinuxAccessibility(const std::optional<std::string>& display, const Environment& env = processVariable);
  ~LinuxAccessibility() override;
  LinuxAccessibility(const LinuxAccessibility&) = delete;
  LinuxAccessibility& operator=(const LinuxAccessibility&) = delete;

  AXElementRef systemWideElement() override { return systemWide_; }
  bool isProcessTrusted() const override { return bus_ != nullptr; }
  std::optional<std::string> applicationIdentifier(std::int32_t pid) const override;

  // Why the accessibility bus is not used; nothing when it is.
  const std::optional<AccessibilityBusError>& busError() const { return busError_; }
  bool hasDisplay() const { return display_ != nullptr; }

 private:
  class SystemWide;
  AtSpiThread* bus_ = nullptr;
  std::optional<AccessibilityBusError> busError_;
  std::shared_ptr<XConnection> display_;
  std::shared_ptr<AXElement> systemWide_;
};

}  // namespace platform
