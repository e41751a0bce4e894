#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "DorvikCore/FieldIdentity.hpp"
#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Accessibility/KeyPoster.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/Hotkeys/GlobalHotkeys.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"

namespace dorvik {

// Inserts text into another application's field by pasting: the text goes on the pasteboard
// with markers that keep clipboard managers from keeping it, the paste chord is pressed for
// the user, and a moment later the pasteboard gets back what it held, unless someone else
// wrote to it meanwhile. Pastes run one at a time, first come first served, so one paste
// never restores the pasteboard in the middle of another. Main thread.
class Paster {
 public:
  enum class Outcome {
    pasted,        // the paste chord was posted
    secureInput,   // nothing was done: secure keyboard input is on
    focusChanged,  // nothing was done: the focus is no longer on the field, or on none
    clipboardUnavailable,  // nothing was pasted: the text could not be put on the pasteboard
    failed,                // the paste chord could not be posted
  };

  // Written, with no data, beside the pasted text.
  static constexpr std::array<std::string_view, 2> markers{"org.nspasteboard.TransientType",
                                                           "org.nspasteboard.ConcealedType"};
  // From posting the paste chord to restoring the pasteboard.
  static constexpr std::chrono::seconds restoreDelay{1};

  Paster(platform::Pasteboard& pasteboard, platform::KeyPoster& keys, const platform::GlobalHotkeys& secureInput,
         platform::Accessibility& accessibility, platform::RunLoop& mainLoop);
  // Pastes still waiting, or waiting for their restore, end without calling back.
  ~Paster();
  Paster(const Paster&) = delete;
  Paster& operator=(const Paster&) = delete;

  // Pastes `text` into `field`, which must still have the keyboard focus when the paste's
  // turn comes, and calls `done` with the outcome on the main thread: after the restore, at
  // least restoreDelay later, when the chord was posted; possibly before paste() returns when
  // nothing was done.
  void paste(std::string text, FieldIdentity field, std::function<void(Outcome)> done);

  // Runs `write`, another write to the pasteboard, in turn with the pastes: holding the paste
  // lock, once the pastes before it have restored the pasteboard (at once when none is under
  // way). Between a paste's write and its restore the target may not yet have read the
  // pasteboard, and a write there would be pasted in the text's stead.
  void takeTurn(std::function<void()> write);

  // Posts one press of a key with the modifier `flags` (KeyModifier masks) held; false when
  // it could not be posted.
  bool postKeyToSystem(std::uint16_t keyCode, std::uint32_t flags);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace dorvik
