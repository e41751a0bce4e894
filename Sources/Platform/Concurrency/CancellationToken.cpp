/*
 * Turns a requested cancellation into a thrown CancellationError for work that checks its token.
 */
#include "Platform/Concurrency/CancellationToken.hpp"

#include "Platform/Concurrency/CancellationError.hpp"

namespace platform {

void CancellationToken::throwIfCancelled() const {
  if (isCancelled()) throw CancellationError();
}

}  // namespace platform
