#pragma once

// Values exchanged with accessibility attributes.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "Platform/Accessibility/AXError.hpp"
#include "Platform/Core/Result.hpp"

namespace platform {

class AXElement;
using AXElementRef = std::shared_ptr<AXElement>;

// A run of an element's text, counted in UTF-16 code units.
struct AXRange {
  std::int64_t location = 0;
  std::int64_t length = 0;

  bool operator==(const AXRange&) const = default;
};

// Text, a number, a text range or another element.
using AXValue = std::variant<std::string, double, AXRange, AXElementRef>;

template <class T>
using AXResult = Result<T, AXError>;

}  // namespace platform
