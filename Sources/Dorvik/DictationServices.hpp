#pragma once

#include <cstdint>
#include <memory>

#include "Dorvik/EngineFactory.hpp"
#include "DorvikModels/ModelStore.hpp"
#include "DorvikModels/ModelVerifier.hpp"
#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Accessibility/KeyPoster.hpp"
#include "Platform/Audio/AudioSystem.hpp"
#include "Platform/Audio/SoundPlayer.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/Concurrency/WorkQueue.hpp"
#include "Platform/Hotkeys/GlobalHotkeys.hpp"
#include "Platform/LanguageModel/LanguageModel.hpp"
#include "Platform/LivePanel/LivePanelView.hpp"
#include "Platform/Locale/SystemLocale.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/SpeechRecognizer/SpeechRecognizer.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace dorvik {

// What the dictation controller reaches of the desktop and the machine. Everything referred
// to must outlive the controller, and the main loop must outlive the work queue: background
// work reports back by posting to it.
struct DictationServices {
  platform::RunLoop& mainLoop;       // the main thread's loop, whose clock is the uptime
  platform::WorkQueue& background;   // model loading, hashing, transcription and rewriting
  platform::UserDefaults& defaults;  // whether the user was prompted for accessibility
  platform::GlobalHotkeys& hotkeys;
  platform::AudioSystem& audio;
  platform::SoundPlayer& soundOutput;
  platform::Accessibility& accessibility;
  platform::KeyPoster& keys;
  platform::Pasteboard& pasteboard;
  platform::LivePanelView& livePanel;
  const platform::SystemLocale& locale;
  // The platform's own recogniser and rewrite model; the system's when not given.
  std::shared_ptr<platform::SpeechRecognizer> recognizer;
  std::shared_ptr<platform::LanguageModel> languageModel;
  EngineFactory& engines;
  ModelVerifier& verifier;
  ModelStore models;      // the application's model store
  platform::Bundle bundle;  // with the Whisper models shipped beside the program
  std::uint64_t physicalMemory = 0;  // bytes
};

}  // namespace dorvik
