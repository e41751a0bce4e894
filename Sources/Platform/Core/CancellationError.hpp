#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace platform {

// Thrown by a blocking operation whose stop token was triggered: the caller asked it to stop,
// so it is no failure to show.
class CancellationError : public Error {
 public:
  std::string localizedDescription() const override { return "The operation was cancelled."; }
};

}  // namespace platform
