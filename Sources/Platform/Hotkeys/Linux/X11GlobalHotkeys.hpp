#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/Hotkeys/GlobalHotkeys.hpp"
#include "Platform/X11/X11Error.hpp"

namespace platform {

// Global hot keys of an X11 desktop (or XWayland). A chord is a passive key grab on the root
// window, made once for each state of Caps Lock and Num Lock so that it works with either on;
// a chord another client has grabbed is refused as taken. The server's auto-repeat is made
// detectable, so a held chord reports one press and one release. Key events are read on a
// thread of its own and delivered on the main run loop.
//
// Secure keyboard input counts as on while another client holds the whole keyboard, as a
// password prompt does.
class X11GlobalHotkeys final : public GlobalHotkeys {
 public:
  // Connects to `display` (as DISPLAY spells it). Throws X11Error when it cannot.
  X11GlobalHotkeys(const std::string& display, RunLoop& mainLoop);
  ~X11GlobalHotkeys() override;
  X11GlobalHotkeys(const X11GlobalHotkeys&) = delete;
  X11GlobalHotkeys& operator=(const X11GlobalHotkeys&) = delete;

  bool isSecureInputEnabled() const override;

  // Set once the X server has gone away: nothing is grabbed or delivered any more, and every
  // registration is refused as unavailable.
  std::optional<X11Error> connectionError() const;

  // Returns once every key event the server sent before the call has been posted to the main
  // run loop.
  void flush();

 protected:
  bool canDeliverEvents() const override;
  std::optional<HotkeyRefusal> grab(const KeyChord& chord) override;
  void ungrab(const KeyChord& chord) override;

 private:
  class Reader;
  std::unique_ptr<Reader> reader_;
  // Posted events reach this object through it; it goes with the object.
  std::shared_ptr<X11GlobalHotkeys*> self_;
};

}  // namespace platform
