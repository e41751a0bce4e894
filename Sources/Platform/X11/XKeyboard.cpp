/*
 * Reads one X server's modifier mapping once, when the object is made, into a bit and a key code
 * per chord modifier. Those values turn a key chord into a key code with a modifier state, give
 * the lock-bit combinations a grab needs, and drive faked key presses through XTest. Every result
 * rests on the mapping as it stood at construction; a later remapping on the server is not seen.
 */
#include "Platform/X11/XKeyboard.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>

#include "Platform/X11/KeyTable.hpp"

namespace platform {

namespace {

// Lets unique_ptr release the map with Xlib's own free call.
struct ModifierMapDeleter {
  void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};

// The modifier bit whose keys include the key of `symbol`; 0 when none does.
unsigned maskHolding(Display* display, const XModifierKeymap& map, std::uint32_t symbol) {
  // The key code is 0 when no key produces the symbol; that counts as held by no bit.
  const KeyCode keycode = XKeysymToKeycode(display, symbol);
  if (keycode == 0) return 0;
  // The map holds 8 rows (Shift, Lock, Control, Mod1 to Mod5), each of max_keypermod key codes
  // stored one after another, and the first row holding the key wins. For example, Alt_L found in
  // row 3 gives 1u << 3.
  for (int bit = 0; bit < 8; ++bit) {
    for (int i = 0; i < map.max_keypermod; ++i) {
      if (map.modifiermap[bit * map.max_keypermod + i] == keycode) return 1u << bit;
    }
  }
  return 0;
}

}  // namespace

XKeyboard::XKeyboard(_XDisplay* display) : display_(display) {
  int event, error, major, minor;
  // Without XTest, post always fails, but resolve still works.
  hasXTest_ = XTestQueryExtension(display_, &event, &error, &major, &minor);
  const std::unique_ptr<XModifierKeymap, ModifierMapDeleter> map(XGetModifierMapping(display_));
  // If the mapping cannot be read, every mask stays 0, so any chord with a modifier fails to
  // resolve, and capsLock_ stays 0 as well.
  if (!map) return;
  for (std::size_t row = 0; row < KeyTable::modifierKeys.size(); ++row) {
    const auto& key = KeyTable::modifierKeys[row];
    modifierMasks_[row] = maskHolding(display_, *map, key.keySymbol);
    // Falls back to the row's other key, such as Super_R when Super_L is on no bit. The posted key
    // code still comes from the first key only.
    if (modifierMasks_[row] == 0) modifierMasks_[row] = maskHolding(display_, *map, key.otherKeySymbol);
    modifierKeycodes_[row] = XKeysymToKeycode(display_, key.keySymbol);
  }
  capsLock_ = maskHolding(display_, *map, KeyTable::capsLockSymbol);
  // When Caps Lock is on no bit, the core Lock bit is used, so the lock combinations still include
  // it.
  if (capsLock_ == 0) capsLock_ = LockMask;
  // Num Lock may stay 0, which lockCombinations reads as absent.
  numLock_ = maskHolding(display_, *map, KeyTable::numLockSymbol);
}

std::optional<XKeyboard::Keys> XKeyboard::resolve(const KeyChord& chord) const {
  const auto symbol = KeyTable::keySymbol(chord.keyCode);
  if (!symbol) return std::nullopt;
  Keys keys{XKeysymToKeycode(display_, *symbol), 0};
  if (keys.keycode == 0) return std::nullopt;
  for (std::size_t row = 0; row < KeyTable::modifierKeys.size(); ++row) {
    if (!(chord.modifiers & KeyTable::modifierKeys[row].modifier)) continue;
    // A chord modifier with no bit on this server makes the whole chord unresolvable rather than
    // being dropped.
    if (modifierMasks_[row] == 0) return std::nullopt;
    keys.modifiers |= modifierMasks_[row];
  }
  return keys;
}

std::vector<unsigned> XKeyboard::lockCombinations() const {
  // Gives 2 or 4 masks. For example, with Caps on Lock (2) and Num Lock on Mod2 (16), the result
  // is 0, 2, 16, 18.
  std::vector<unsigned> combinations{0, capsLock_};
  if (numLock_ != 0) {
    combinations.push_back(numLock_);
    combinations.push_back(capsLock_ | numLock_);
  }
  return combinations;
}

bool XKeyboard::post(const KeyChord& chord, bool down) const {
  // resolve also rejects an unknown key or a modifier with no bit, before any event is sent.
  const auto keys = hasXTest_ ? resolve(chord) : std::nullopt;
  if (!keys) return false;
  const auto keycode = keys->keycode;
  std::vector<unsigned> modifiers;
  for (std::size_t row = 0; row < KeyTable::modifierKeys.size(); ++row) {
    if (!(chord.modifiers & KeyTable::modifierKeys[row].modifier)) continue;
    // Every modifier is checked before anything is pressed, so this failure never leaves keys half
    // posted.
    if (modifierKeycodes_[row] == 0) return false;
    modifiers.push_back(modifierKeycodes_[row]);
  }
  const auto press = [&](unsigned code, bool isDown) { return XTestFakeKeyEvent(display_, code, isDown, CurrentTime) != 0; };
  bool sent = true;
  if (down) {
    // press is evaluated before && sent, so the remaining events are still sent after one fails,
    // and the result is false if any failed.
    for (const auto code : modifiers) sent = press(code, true) && sent;
    sent = press(keycode, true) && sent;
  } else {
    sent = press(keycode, false) && sent;
    // Release runs in reverse press order: the key first, then Command back to Control.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) sent = press(*it, false) && sent;
  }
  return sent;
}

}  // namespace platform
