#pragma once

#include <cstdint>
#include <string_view>

#include "Platform/Accessibility/AXValue.hpp"

namespace platform {

// One user-interface element of some application, as the accessibility interface shows it.
// Every call but hashValue() and setMessagingTimeout() may message the element's application
// and wait for it, at most the messaging time-out. Main thread.
class AXElement {
 public:
  virtual ~AXElement() = default;

  virtual AXResult<AXValue> attributeValue(std::string_view attribute) const = 0;
  virtual AXResult<bool> isAttributeSettable(std::string_view attribute) const = 0;
  virtual AXError setAttributeValue(std::string_view attribute, const AXValue& value) = 0;

  // The process of the element's application.
  virtual AXResult<std::int32_t> processIdentifier() const = 0;
  // Equal for two references to the same element (the same field asked for twice).
  virtual std::int64_t hashValue() const = 0;
  // How long calls on this element wait for its application, in seconds.
  virtual AXError setMessagingTimeout(double seconds) = 0;
};

}  // namespace platform
