#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Accessibility/AXElement.hpp"

namespace platform {

// The accessibility interface of the desktop: reading and writing other applications'
// user-interface elements. Main thread.
class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // The element standing for the whole desktop; its "AXFocusedUIElement" is the element
  // that has the keyboard focus.
  virtual AXElementRef systemWideElement() = 0;
  // Whether this process may use the accessibility interface; asked without prompting.
  virtual bool isProcessTrusted() const = 0;
  // The application identifier of the running application with this process identifier;
  // nothing when no such application runs or it has none.
  virtual std::optional<std::string> applicationIdentifier(std::int32_t pid) const = 0;
};

}  // namespace platform
