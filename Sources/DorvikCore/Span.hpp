#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DorvikCore/FieldIdentity.hpp"
#include "DorvikCore/InsertionMethod.hpp"
#include "DorvikCore/TextRange.hpp"

namespace dorvik {

// A run of text the application wrote into a field, or a selection adopted as the target of
// a command (`dictated` false).
struct Span {
  FieldIdentity field;
  std::optional<std::int64_t> location;  // UTF-16 index of the text in the field's value
  std::string text;
  InsertionMethod method = InsertionMethod::accessibility;
  bool dictated = true;

  // Absent without a location; its length counts UTF-16 units of `text`.
  std::optional<TextRange> range() const;

  bool operator==(const Span& other) const;
};

}  // namespace dorvik
