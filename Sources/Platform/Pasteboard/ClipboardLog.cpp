/*
 * Sends each warning to one function-local sink, or to standard error with a fixed prefix while no
 * sink is set.
 */
#include "Platform/Pasteboard/ClipboardLog.hpp"

#include <cstdio>
#include <utility>

namespace platform {

namespace {

ClipboardLog::Sink& currentSink() {
  static ClipboardLog::Sink current;
  return current;
}

}  // namespace

void ClipboardLog::warning(const std::string& line) {
  // An empty std::function tests false, so only a sink that has been set takes the line.
  if (const auto& to = currentSink()) return to(line);
  std::fprintf(stderr, "dorvik.clipboard: %s\n", line.c_str());
}

// std::exchange installs the new sink and hands back the old one, so a test can put it back
// afterwards.
ClipboardLog::Sink ClipboardLog::setSink(Sink sink) { return std::exchange(currentSink(), std::move(sink)); }

}  // namespace platform
