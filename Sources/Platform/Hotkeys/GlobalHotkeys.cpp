/*
 * Keeps the application's hot-key registrations and event handlers, and leaves the system side to
 * a subclass through grab, ungrab and canDeliverEvents. registerHotkey first checks this object's
 * own chords, then asks grab to claim the chord from the system; unregisterHotkey drops the record
 * and then calls ungrab. When the subclass reports a grabbed chord through deliver, the
 * registration's down flag turns key repeat into one press and one release, and handlers are asked
 * in install order until one answers true. Handler tokens and registrations draw on one counter
 * that starts at 1, so no value is handed out twice.
 */
#include "Platform/Hotkeys/GlobalHotkeys.hpp"

#include <algorithm>

namespace platform {

std::optional<HotkeyHandlerToken> GlobalHotkeys::installHandler(Handler handler) {
  // While canDeliverEvents answers false, nothing is stored and no token is used up.
  if (!canDeliverEvents()) return std::nullopt;
  const HotkeyHandlerToken token{nextToken_++};
  handlers_.emplace_back(token, std::move(handler));
  return token;
}

void GlobalHotkeys::removeHandler(HotkeyHandlerToken token) {
  std::erase_if(handlers_, [&](const auto& entry) { return entry.first == token; });
}

Result<HotkeyRegistration, HotkeyRefusal> GlobalHotkeys::registerHotkey(const KeyChord& chord, HotkeyID id) {
  using R = Result<HotkeyRegistration, HotkeyRefusal>;
  // A chord already registered here is refused as taken without asking the system, so grab is
  // never called twice for one chord.
  const bool ours = std::any_of(registered_.begin(), registered_.end(), [&](const auto& r) { return r.chord == chord; });
  if (ours) return R::failure(HotkeyRefusal::taken);
  if (const auto refusal = grab(chord)) return R::failure(*refusal);
  const HotkeyRegistration registration{nextToken_++};
  registered_.push_back({registration, chord, id});
  return registration;
}

void GlobalHotkeys::unregisterHotkey(HotkeyRegistration registration) {
  const auto found = std::find_if(registered_.begin(), registered_.end(),
                                  [&](const auto& r) { return r.registration == registration; });
  if (found == registered_.end()) return;
  // The chord is copied out first because the erase invalidates the iterator.
  const KeyChord chord = found->chord;
  registered_.erase(found);
  ungrab(chord);
}

bool GlobalHotkeys::deliver(const KeyChord& chord, HotkeyEventKind kind) {
  const auto found = std::find_if(registered_.begin(), registered_.end(), [&](const auto& r) { return r.chord == chord; });
  if (found == registered_.end()) return false;
  const bool down = kind == HotkeyEventKind::pressed;
  // A repeated press while held, or a release of a press that was never reported, is dropped.
  if (found->down == down) return true;
  found->down = down;
  const HotkeyEvent event{found->id, kind};

  // Handlers may install or remove handlers, or (un)register chords, while being called.
  const auto handlers = handlers_;
  for (const auto& entry : handlers) {
    // A handler removed by an earlier handler during this same call is skipped. A handler
    // installed during the call is not in the copy, so it first sees the next event.
    const bool installed = std::any_of(handlers_.begin(), handlers_.end(), [&](const auto& h) { return h.first == entry.first; });
    if (installed && entry.second(event)) break;
  }
  return true;
}

}  // namespace platform
