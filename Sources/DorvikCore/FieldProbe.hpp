#pragma once

#include <optional>
#include <string>

#include "DorvikCore/FieldIdentity.hpp"
#include "DorvikCore/TextRange.hpp"

namespace dorvik {

// A snapshot of the focused accessibility element, taken just before inserting or editing.
struct FieldProbe {
  std::optional<FieldIdentity> field;  // absent when nothing has the keyboard focus
  std::optional<std::string> bundleID;  // of the application that owns the element
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  bool selectedTextSettable = false;
  bool selectedRangeSettable = false;
  std::optional<TextRange> selectedRange;  // UTF-16 units, when readable
  std::optional<std::string> value;        // the element's text, when readable

  bool operator==(const FieldProbe&) const = default;
};

}  // namespace dorvik
