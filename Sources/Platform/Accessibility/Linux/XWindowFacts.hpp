#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Accessibility/Linux/ApplicationNames.hpp"

namespace platform {

class XConnection;

// What an application's top-level X window tells of it.
struct XWindowFacts {
  unsigned long window = 0;       // the window that carries the application's properties
  std::optional<std::int32_t> pid;  // _NET_WM_PID
  ApplicationNames names;           // WM_CLASS, and the desktop file the toolkit names

  // The application window that has the keyboard focus: the focus window or its nearest
  // ancestor that names its application. Nothing when no window has the focus.
  static std::optional<XWindowFacts> focused(XConnection& connection);
  // A top-level window of the process `pid`.
  static std::optional<XWindowFacts> ofProcess(XConnection& connection, std::int32_t pid);
};

}  // namespace platform
