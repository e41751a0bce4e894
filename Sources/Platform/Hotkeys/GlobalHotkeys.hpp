#pragma once

// System-wide hot keys: a chord registered here reaches this application when pressed and
// released anywhere, even while another application is in front. Event handlers are asked in
// the order they were installed until one handles the event. A key held down is reported as
// one press and one release, whatever the system's key repeat does.
//
// Main thread: registration, handlers and events all run there (implementations whose system
// reports keys on another thread post the events to the main run loop).

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Core/KeyChord.hpp"
#include "Platform/Core/Result.hpp"

namespace platform {

// Names one hot key of the application: the application's signature and a number of its own.
struct HotkeyID {
  std::uint32_t signature = 0;
  std::uint32_t id = 0;

  bool operator==(const HotkeyID&) const = default;
};

enum class HotkeyEventKind { pressed, released };

struct HotkeyEvent {
  HotkeyID hotkey;
  HotkeyEventKind kind = HotkeyEventKind::pressed;

  bool operator==(const HotkeyEvent&) const = default;
};

// Why a chord could not be registered.
enum class HotkeyRefusal {
  taken,        // another application (or another registration of this one) holds the chord
  unavailable,  // the system offers no global hot keys here, or none for this key
};

struct HotkeyRegistration {
  std::uint64_t value = 0;
  bool operator==(const HotkeyRegistration&) const = default;
};

struct HotkeyHandlerToken {
  std::uint64_t value = 0;
  bool operator==(const HotkeyHandlerToken&) const = default;
};

class GlobalHotkeys {
 public:
  // Answers whether it handled the event; an unhandled event goes on to the next handler.
  using Handler = std::function<bool(const HotkeyEvent&)>;

  virtual ~GlobalHotkeys() = default;

  // Installs an event handler; nothing when the system cannot deliver hot-key events.
  std::optional<HotkeyHandlerToken> installHandler(Handler handler);
  void removeHandler(HotkeyHandlerToken token);

  // Makes `chord` a system-wide hot key reported as `id`.
  Result<HotkeyRegistration, HotkeyRefusal> registerHotkey(const KeyChord& chord, HotkeyID id);
  // Gives the chord back; an unknown or already removed registration is ignored.
  void unregisterHotkey(HotkeyRegistration registration);

  // Whether secure keyboard input is on (a password prompt keeps keystrokes to itself), so
  // that synthetic keystrokes must not be sent.
  virtual bool isSecureInputEnabled() const = 0;

 protected:
  virtual bool canDeliverEvents() const = 0;
  // Claims the chord from the system; nothing when it was granted.
  virtual std::optional<HotkeyRefusal> grab(const KeyChord& chord) = 0;
  virtual void ungrab(const KeyChord& chord) = 0;

  // An implementation reports a grabbed chord going down or up (main thread). Answers
  // whether the chord belongs to a registration.
  bool deliver(const KeyChord& chord, HotkeyEventKind kind);

 private:
  struct Registered {
    HotkeyRegistration registration;
    KeyChord chord;
    HotkeyID id;
    bool down = false;
  };

  std::vector<std::pair<HotkeyHandlerToken, Handler>> handlers_;
  std::vector<Registered> registered_;
  std::uint64_t nextToken_ = 1;
};

}  // namespace platform
