#pragma once

#include <cstdint>

namespace dorvik {

// Lets the engine loader drop the result of a load that a later one superseded: take a ticket
// before loading, install the engine only if the ticket is still current.
struct EngineLoadTicket {
  std::int64_t current = 0;

  std::int64_t next() { return ++current; }
  bool isCurrent(std::int64_t ticket) const { return ticket == current; }
};

}  // namespace dorvik
