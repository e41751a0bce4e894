#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Dorvik/KeyDownMonitor.hpp"

class QKeyEvent;

namespace dorvik {

// The keys pressed in the application's Qt windows, through an event filter on the whole
// application, as the application numbers keys: Qt's key and modifiers become the virtual key
// code of the standard US layout (a shifted symbol counts as its key: "!" is the 1 key) and
// the modifier masks, Control as control, Alt as option, Shift as shift and Meta (the Super
// key) as command. Needs the QApplication; main thread.
class QtKeyDownMonitor final : public KeyDownMonitor {
 public:
  // The code of a key that the US layout does not have: no chord accepts it.
  static constexpr std::uint32_t unknownKey = 0xFFFF;

  QtKeyDownMonitor();
  ~QtKeyDownMonitor() override;
  QtKeyDownMonitor(const QtKeyDownMonitor&) = delete;
  QtKeyDownMonitor& operator=(const QtKeyDownMonitor&) = delete;

  platform::Subscription monitor(std::function<void(const platform::KeyChord&)> handler) override;

  // The key of a key press; nothing for a modifier key or a lock key pressed alone.
  static std::optional<platform::KeyChord> keyChord(const QKeyEvent& event);

 private:
  class Filter;
  std::shared_ptr<Filter> filter_;
};

}  // namespace dorvik
