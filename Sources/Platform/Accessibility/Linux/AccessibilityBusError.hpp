#pragma once

#include <string>
#include <utility>

#include "Platform/Core/Error.hpp"

namespace platform {

// The accessibility bus (AT-SPI) cannot be reached: no session bus, or no accessibility
// registry on it.
class AccessibilityBusError : public Error {
 public:
  explicit AccessibilityBusError(std::string reason) : reason_(std::move(reason)) {}
  std::string localizedDescription() const override { return "The accessibility bus cannot be reached: " + reason_; }

 private:
  std::string reason_;
};

}  // namespace platform
