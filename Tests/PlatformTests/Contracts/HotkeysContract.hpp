#pragma once

#include "Platform/Core/KeyChord.hpp"
#include "Platform/Hotkeys/GlobalHotkeys.hpp"
#include "PlatformTests/Contracts/Contract.hpp"

namespace contracts {

struct HotkeysHarness {
  virtual ~HotkeysHarness() = default;
  virtual platform::GlobalHotkeys& hotkeys() = 0;
  // Another application takes the chord for itself.
  virtual void occupyElsewhere(const platform::KeyChord& chord) = 0;
  // The user presses or releases the chord; whatever events follow have been delivered when
  // these return.
  virtual void press(const platform::KeyChord& chord) = 0;
  virtual void release(const platform::KeyChord& chord) = 0;
};

using HotkeysContract = ContractTest<HotkeysHarness>;

}  // namespace contracts
