#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace platform {

// Work stopped because its cancellation token was cancelled. Callers with an error type of
// their own map it to their cancellation case.
class CancellationError : public Error {
 public:
  std::string localizedDescription() const override { return "The operation was cancelled."; }
};

}  // namespace platform
