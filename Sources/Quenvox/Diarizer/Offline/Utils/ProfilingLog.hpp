#pragma once

#include <string_view>

#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox::offline {

// Writes "[Profiling] " + message + a line feed to standard error, whatever the logger's
// configuration; a failed write is logged as a warning through `logger`.
void emitProfileLog(std::string_view message, const AppLogger& logger);

// Seconds of a steady-clock interval as milliseconds.
double milliseconds(double seconds);

}  // namespace quenvox::offline
