#pragma once

#include <optional>

#include "DorvikCore/FieldIdentity.hpp"

namespace dorvik {

// What had the focus when a recording began; the insertion refuses a field that differs.
struct RecordingStart {
  std::optional<FieldIdentity> focus;  // absent when no field was focused

  bool operator==(const RecordingStart&) const = default;
};

}  // namespace dorvik
