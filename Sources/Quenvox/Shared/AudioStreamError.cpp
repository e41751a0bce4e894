/*
 * Maps each of the three kinds to a fixed message; the empty string after the switch is reached
 * only by a value outside them.
 */
#include "Quenvox/Shared/AudioStreamError.hpp"

namespace quenvox {

std::string AudioStreamError::localizedDescription() const {
  switch (kind_) {
    case Kind::bufferTooSmall: return "The audio stream buffer cannot hold one chunk.";
    case Kind::invalidChunkSkip: return "The audio stream chunk skip must be at least one sample and at most one chunk.";
    case Kind::invalidChunkDuration: return "The audio stream chunk must be at least one sample long.";
  }
  return {};
}

}  // namespace quenvox
