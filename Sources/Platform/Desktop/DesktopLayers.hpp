#pragma once

// The platform layers the application runs on, picked at start-up: the Linux desktop's
// implementation of each facility that is there, and the in-memory one (which does nothing
// outside the process) for each that is not, with a plain note for the user of what is
// missing and what does not work without it. Nothing here fails.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Accessibility/KeyPoster.hpp"
#include "Platform/Audio/AudioSystem.hpp"
#include "Platform/Audio/SoundPlayer.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/Core/Environment.hpp"
#include "Platform/Hotkeys/GlobalHotkeys.hpp"
#include "Platform/LivePanel/LivePanelView.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"

namespace platform {

struct DesktopLayers {
  std::unique_ptr<AudioSystem> audio;
  std::unique_ptr<SoundPlayer> sounds;
  std::unique_ptr<GlobalHotkeys> hotkeys;
  std::unique_ptr<KeyPoster> keys;
  std::unique_ptr<Accessibility> accessibility;
  std::unique_ptr<Pasteboard> pasteboard;
  std::unique_ptr<LivePanelView> livePanel;
  // One sentence per missing facility; empty when the whole desktop is there.
  std::vector<std::string> missing;

  // Main thread. `mainLoop` receives the layers' events; `soundFolder` holds the cue sounds.
  // The clipboard and the panel are Qt's when a QApplication already runs on a window system.
  static DesktopLayers open(RunLoop& mainLoop, const std::filesystem::path& soundFolder,
                            const Environment& env = processVariable);
};

}  // namespace platform
