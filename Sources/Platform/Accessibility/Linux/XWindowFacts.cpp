#include "Platform/Accessibility/Linux/XWindowFacts.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "Platform/X11/XConnection.hpp"

namespace platform {

namespace {

// A property of a window as raw items of its format; empty when the window has none (or is
// gone: the error is dropped by the connection).
template <class Item>
std::vector<Item> property(Display* display, Window window, const char* name, Atom type) {
  const Atom atom = XInternAtom(display, name, True);
  if (atom == None) return {};
  Atom actualType;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atom, 0, 1024, False, type, &actualType, &format, &count, &after, &data) !=
          Success ||
      !data) {
    return {};
  }
  std::vector<Item> items;
  if (actualType == type && format == 8 * static_cast<int>(sizeof(Item) == 1 ? 1 : 4)) {
    const auto* first = reinterpret_cast<const Item*>(data);
    items.assign(first, first + count);
  }
  XFree(data);
  return items;
}

std::optional<std::string> text(Display* display, Window window, const char* name) {
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const auto bytes = property<char>(display, window, name, utf8);
  if (bytes.empty()) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

// The facts of `window` when it names its application (has WM_CLASS).
std::optional<XWindowFacts> factsOf(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return std::nullopt;
  XWindowFacts facts;
  facts.window = window;
  if (hint.res_name && *hint.res_name) facts.names.windowInstance = hint.res_name;
  if (hint.res_class && *hint.res_class) facts.names.windowClass = hint.res_class;
  XFree(hint.res_name);
  XFree(hint.res_class);
  // Cardinals arrive as longs, whatever their 32-bit format says.
  if (const auto pid = property<long>(display, window, "_NET_WM_PID", XA_CARDINAL); !pid.empty()) {
    facts.pid = static_cast<std::int32_t>(pid.front());
  }
  facts.names.desktopFileID = text(display, window, "_GTK_APPLICATION_ID");
  if (!facts.names.desktopFileID) facts.names.desktopFileID = text(display, window, "_KDE_NET_WM_DESKTOP_FILE");
  return facts;
}

std::vector<Window> children(Display* display, Window window) {
  Window root, parent, *list = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &list, &count)) return {};
  std::vector<Window> windows(list, list + count);
  if (list) XFree(list);
  return windows;
}

}  // namespace

std::optional<XWindowFacts> XWindowFacts::focused(XConnection& connection) {
  if (connection.isLost()) return std::nullopt;
  auto* display = connection.display();
  const Window root = DefaultRootWindow(display);
  Window window;
  int revert;
  XGetInputFocus(display, &window, &revert);
  if (window == None || window == PointerRoot) {
    // A window manager that keeps the focus to itself names the active window instead.
    const auto active = property<long>(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active.empty() || active.front() == 0) return std::nullopt;
    window = static_cast<Window>(active.front());
  }
  while (window != None && window != root) {
    if (auto facts = factsOf(display, window)) return facts;
    Window parentRoot, parent, *list = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &parentRoot, &parent, &list, &count)) return std::nullopt;
    if (list) XFree(list);
    window = parent;
  }
  return std::nullopt;
}

std::optional<XWindowFacts> XWindowFacts::ofProcess(XConnection& connection, std::int32_t pid) {
  if (connection.isLost()) return std::nullopt;
  auto* display = connection.display();
  // Top-level windows, and one level below them for window managers that frame their clients.
  for (const Window top : children(display, DefaultRootWindow(display))) {
    auto candidates = children(display, top);
    candidates.insert(candidates.begin(), top);
    for (const Window window : candidates) {
      auto facts = factsOf(display, window);
      if (facts && facts->pid == pid) return facts;
    }
  }
  return std::nullopt;
}

}  // namespace platform
