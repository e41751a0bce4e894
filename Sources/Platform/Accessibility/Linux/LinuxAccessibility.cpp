#include "Platform/Accessibility/Linux/LinuxAccessibility.hpp"

#include <atspi/atspi.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

#include "Platform/Accessibility/AXAttribute.hpp"
#include "Platform/Accessibility/Linux/AtSpiElement.hpp"
#include "Platform/Accessibility/Linux/AtSpiThread.hpp"
#include "Platform/Accessibility/Linux/XWindowFacts.hpp"
#include "Platform/X11/X11Error.hpp"
#include "Platform/X11/XConnection.hpp"

namespace platform {

using namespace std::chrono_literals;

namespace {

// The focused window of an application the accessibility bus does not show: it tells its
// process and nothing of its contents.
class XWindowElement final : public AXElement {
 public:
  XWindowElement(std::int32_t pid, unsigned long window) : pid_(pid), window_(window) {}

  AXResult<AXValue> attributeValue(std::string_view attribute) const override {
    if (attribute == AXAttribute::role) return AXValue(std::string(role));
    return AXResult<AXValue>::failure(AXError::noValue);
  }
  AXResult<bool> isAttributeSettable(std::string_view) const override { return false; }
  AXError setAttributeValue(std::string_view, const AXValue&) override { return AXError::attributeUnsupported; }
  AXResult<std::int32_t> processIdentifier() const override { return pid_; }
  std::int64_t hashValue() const override { return static_cast<std::int64_t>(window_); }
  AXError setMessagingTimeout(double) override { return AXError::success; }

  static constexpr std::string_view role = "AXWindow";

 private:
  std::int32_t pid_;
  unsigned long window_;
};

template <class T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref<T>>;

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
  Owned<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
  return states && atspi_state_set_contains(states.get(), state);
}

std::optional<std::int32_t> processOf(AtspiAccessible* accessible) {
  GError* error = nullptr;
  const guint pid = atspi_accessible_get_process_id(accessible, &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  return static_cast<std::int32_t>(pid);
}

// The focused element inside a window, asked of the window in one call; null when none.
AtspiAccessible* focusedWithin(AtspiAccessible* window) {
  Owned<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
  if (!collection) return nullptr;
  Owned<AtspiStateSet> states(atspi_state_set_new(nullptr));
  atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
  Owned<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                  ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                  nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
  GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                 1, TRUE, nullptr);
  if (!matches) return nullptr;
  AtspiAccessible* found = nullptr;
  for (guint i = 0; i < matches->len; ++i) {
    auto* match = g_array_index(matches, AtspiAccessible*, i);
    if (!found) {
      found = match;
    } else {
      g_object_unref(match);
    }
  }
  g_array_free(matches, TRUE);
  return found;
}

struct Focus {
  AtSpiThread::Accessible accessible;
  std::int32_t pid = 0;
  std::int64_t hash = 0;
};

// On the bus thread: the focused element of the application `windowPid` (any application
// when it is not known). This process is never asked: it waits for the answer meanwhile.
std::optional<Focus> focusOnBus(AtSpiThread& thread, std::optional<std::int32_t> windowPid) {
  const std::int32_t self = getpid();
  const auto belongs = [&](std::int32_t pid) { return pid != self && (!windowPid || pid == *windowPid); };
  if (const auto last = thread.lastFocused()) {
    const auto pid = processOf(last.get());
    if (pid && belongs(*pid) && hasState(last.get(), ATSPI_STATE_FOCUSED)) {
      return Focus{last, *pid, AtSpiElement::identity(last.get())};
    }
  }
  // No focus event told of it (it took the focus before this process listened, say).
  Owned<AtspiAccessible> desktop(atspi_get_desktop(0));
  const gint applications = atspi_accessible_get_child_count(desktop.get(), nullptr);
  for (gint i = 0; i < applications; ++i) {
    Owned<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
    const auto pid = application ? processOf(application.get()) : std::nullopt;
    if (!pid || !belongs(*pid)) continue;
    const gint windows = atspi_accessible_get_child_count(application.get(), nullptr);
    for (gint j = 0; j < windows; ++j) {
      Owned<AtspiAccessible> window(atspi_accessible_get_child_at_index(application.get(), j, nullptr));
      if (!window || !hasState(window.get(), ATSPI_STATE_ACTIVE)) continue;
      if (auto* focused = focusedWithin(window.get())) {
        const auto hash = AtSpiElement::identity(focused);
        return Focus{thread.adopt(focused), *pid, hash};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// The desktop as a whole: its one attribute is the focused element.
class LinuxAccessibility::SystemWide final : public AXElement {
 public:
  SystemWide(AtSpiThread* bus, std::shared_ptr<XConnection> display) : bus_(bus), display_(std::move(display)) {}

  AXResult<AXValue> attributeValue(std::string_view attribute) const override {
    if (attribute != AXAttribute::focusedUIElement) return AXResult<AXValue>::failure(AXError::attributeUnsupported);
    const auto window = display_ ? XWindowFacts::focused(*display_) : std::nullopt;
    if (bus_) {
      const auto windowPid = window ? window->pid : std::nullopt;
      const auto found = bus_->perform<std::optional<Focus>>(
          [bus = bus_, windowPid, timeout = timeout_] {
            bus->setTimeout(timeout);
            return focusOnBus(*bus, windowPid);
          },
          timeout_ * searchCalls + 500ms);
      std::lock_guard guard(lock_);
      if (found && *found) {
        if (window) lastFound_ = {**found, window->window};
        return element(**found);
      }
      // While a keyboard grab holds the focus (the global hotkey's, from the moment its chord
      // goes down until it is released), the focused application is told it lost the focus,
      // and its element stops saying it has it; the focus returns to the same element once the
      // grab ends. Meanwhile the element last found in the same window stands for it.
      if (lastFound_ && window && window->window == lastFound_->window) return element(lastFound_->focus);
    }
    if (window) return AXValue(std::make_shared<XWindowElement>(window->pid.value_or(0), window->window));
    return AXResult<AXValue>::failure(AXError::noValue);
  }
  AXResult<bool> isAttributeSettable(std::string_view) const override { return false; }
  AXError setAttributeValue(std::string_view, const AXValue&) override { return AXError::attributeUnsupported; }
  AXResult<std::int32_t> processIdentifier() const override { return AXResult<std::int32_t>::failure(AXError::noValue); }
  std::int64_t hashValue() const override { return 0; }
  AXError setMessagingTimeout(double seconds) override {
    if (!(seconds >= 0)) return AXError::illegalArgument;
    timeout_ = seconds == 0 ? AtSpiElement::defaultTimeout : std::chrono::milliseconds(std::max(1L, std::lround(seconds * 1000)));
    return AXError::success;
  }

 private:
  // A search of the focused application asks a handful of elements.
  static constexpr int searchCalls = 12;

  struct FoundInWindow {
    Focus focus;
    unsigned long window = 0;
  };

  AXValue element(const Focus& focus) const {
    return AXValue(std::make_shared<AtSpiElement>(*bus_, focus.accessible, focus.pid, focus.hash));
  }

  AtSpiThread* bus_;
  std::shared_ptr<XConnection> display_;
  std::chrono::milliseconds timeout_ = AtSpiElement::defaultTimeout;
  mutable std::mutex lock_;
  mutable std::optional<FoundInWindow> lastFound_;  // the last focus the bus named, and its window
};

LinuxAccessibility::LinuxAccessibility(const std::optional<std::string>& display, const Environment& env) {
  try {
    bus_ = &AtSpiThread::shared(env);
  } catch (const AccessibilityBusError& error) {
    busError_ = error;
  }
  if (display) {
    try {
      display_ = std::make_shared<XConnection>(*display);
    } catch (const X11Error&) {
    }
  }
  if (!bus_ && !display_) throw *busError_;
  systemWide_ = std::make_shared<SystemWide>(bus_, display_);
}

LinuxAccessibility::~LinuxAccessibility() = default;

std::optional<std::string> LinuxAccessibility::applicationIdentifier(std::int32_t pid) const {
  ApplicationNames names;
  names.desktopFileID = ApplicationNames::launchedDesktopFile(pid);
  if (display_) {
    if (const auto window = XWindowFacts::ofProcess(*display_, pid)) {
      if (!names.desktopFileID) names.desktopFileID = window->names.desktopFileID;
      names.windowClass = window->names.windowClass;
      names.windowInstance = window->names.windowInstance;
    }
  }
  return names.identifier();
}

}  // namespace platform
