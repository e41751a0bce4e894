#pragma once

// Warnings about the clipboard for the log a user reads: a write that could not take it, a copy
// that was not made. They go to one sink: standard error until the desktop's clipboard sends
// them to Qt's "dorvik.clipboard" category (which QT_LOGGING_RULES can quiet); tests capture
// them. Main thread.

#include <functional>
#include <string>

namespace platform {

class ClipboardLog {
 public:
  using Sink = std::function<void(const std::string& line)>;

  static void warning(const std::string& line);
  // Sends the warnings from now on to `sink` (nothing: standard error); answers the sink before.
  static Sink setSink(Sink sink);
};

}  // namespace platform
