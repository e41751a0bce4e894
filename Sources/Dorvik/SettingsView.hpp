#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dorvik/Application.hpp"
#include "Dorvik/GeneralSection.hpp"
#include "Dorvik/KeyDownMonitor.hpp"
#include "Dorvik/LanguagePicker.hpp"
#include "Dorvik/LaunchAtLoginModel.hpp"
#include "Dorvik/ModelLibrary.hpp"
#include "Dorvik/ModelRow.hpp"
#include "Dorvik/PreferencesStore.hpp"
#include "Dorvik/RecordingSection.hpp"
#include "Dorvik/RewritingSection.hpp"
#include "Dorvik/RunnableModels.hpp"
#include "Dorvik/SettingsControls.hpp"
#include "Dorvik/SettingsEdit.hpp"
#include "Dorvik/UpdatesSection.hpp"
#include "Dorvik/Updater.hpp"
#include "DorvikCore/CatalogModel.hpp"
#include "DorvikCore/EnginePreference.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/FileViewer/FileViewer.hpp"
#include "Platform/Locale/SystemLocale.hpp"
#include "Platform/SystemSettings/SystemSettings.hpp"

namespace dorvik {

// The settings form, top to bottom: general, speech engine (with the language picker), the
// downloadable speech models, the hotkey, recording, text clean-up, rewriting, the vocabulary
// and updates. It holds no copy of the settings: every control reads the store and writes at
// once through the settings edit; only the vocabulary editor keeps a draft until it is saved.
// It also records a new hotkey from the keys pressed in the application.
//
// This is the form's model: the view draws it, and `onChange` tells the view to draw it again
// after anything it shows changed. Main thread.
class SettingsView {
 public:
  static constexpr std::string_view recordingTitle = "Press a shortcut\u2026 (Esc cancels)";
  static constexpr std::string_view modelsCaption =
      "Parakeet by NVIDIA (CC-BY-4.0), run with Quenvox. Whisper by OpenAI (MIT), run with whisper.cpp.";
  static constexpr std::string_view textCaption =
      "In a small panel near the bottom of the screen. Apple Speech, Parakeet, and Whisper tiny or base.";

  // Everything referred to outlives the view.
  struct Services {
    PreferencesStore& store;
    ModelLibrary& library;
    LaunchAtLoginModel& loginItem;
    Updater& updater;
    Application& application;
    platform::SystemSettings& systemSettings;
    platform::FileViewer& fileViewer;
    KeyDownMonitor& keys;
    const platform::SystemLocale& locale;
    const platform::Bundle& bundle;  // with the Whisper models shipped beside the program
    std::uint64_t physicalMemory = 0;  // bytes
    // Whether the platform has a speech recogniser of its own; without one its engine is not
    // offered.
    bool platformRecognizer = true;
  };

  // `onRecordingHotkey` hears true when recording a new hotkey starts and false when it ends.
  SettingsView(Services services, std::function<void(bool)> onRecordingHotkey);
  ~SettingsView();
  SettingsView(const SettingsView&) = delete;
  SettingsView& operator=(const SettingsView&) = delete;

  // After every change of what the form shows. Does nothing until set.
  std::function<void()> onChange = [] {};

  // The form came on screen: the vocabulary draft is read from the file again and the login
  // item's state from the system.
  void appeared();
  // The form went away: recording a hotkey ends.
  void disappeared();

  // Why the settings could not be stored, until a later change is.
  std::optional<Caption> settingsFailure() const;

  // Sections of their own.
  GeneralSection general() const;
  LanguagePicker language() const;
  RecordingSection recording() const;
  RewritingSection rewriting() const;
  UpdatesSection updates() const;

  // Speech engine. Parakeet models count only when this build runs them; without one, and
  // none in the catalogue it could run, Parakeet is not offered.
  std::vector<CatalogModel> installedParakeet() const;
  std::vector<std::string> availableWhisper() const;
  // The engines offered, in the picker's order.
  std::vector<EnginePreference> offeredEngines() const;
  // Shows the engine preference; a preference for an engine that is not offered shows the engine
  // dictating in its stead (the one loaded, else the one the resolver would load, else the first
  // it tries), and stays stored until another engine is chosen.
  Picker engine() const;
  Picker parakeetModel() const;
  Picker whisperModel() const;
  std::string engineInUse() const { return services_.store.engineInUse(); }
  void chooseEngine(std::size_t index);
  void chooseParakeetModel(std::size_t index);
  void chooseWhisperModel(std::size_t index);

  // The speech models, Parakeet first, then Whisper.
  std::vector<ModelRow> speechModels() const;

  // Hotkey.
  std::string hotkeyTitle() const;
  bool isRecordingHotkey() const { return recordingHotkey_; }
  // Why the last chord pressed was refused, red; it stays until the next recording starts.
  std::optional<Caption> hotkeyMessage() const;
  Toggle tapToLock() const;
  void setTapToLock(bool on) { edit().set(&Preferences::tapToLock, on); }
  // The hotkey button: starts recording, or stops it.
  void hotkeyButtonPressed();

  // Text.
  std::vector<Toggle> textOptions() const;
  void setTextOption(std::size_t index, bool on);

  // Vocabulary.
  const std::string& vocabularyDraft() const { return vocabularyDraft_; }
  // The editor's text as typed; the form is not redrawn for it.
  void setVocabularyDraft(std::string text) { vocabularyDraft_ = std::move(text); }
  // The lines of the saved file that were skipped, red.
  std::vector<Caption> vocabularyErrors() const;
  const std::optional<std::string>& vocabularyMessage() const { return vocabularyMessage_; }
  // "Save Vocabulary".
  void saveVocabulary();
  // "Show in File Manager": the vocabulary file's folder in the desktop's file manager.
  void showVocabularyFile();

 private:
  const SettingsEdit& edit() const { return edit_; }
  void startRecording();
  void stopRecording();
  void keyDown(const platform::KeyChord& key);
  void changed();
  EnginePreference shownEngine() const;
  // Which installed models run here, judged once per drawing: when first asked for after a
  // change, and handed to every part that shows it.
  const RunnableModels& runnable() const;

  Services services_;
  std::function<void(bool)> onRecordingHotkey_;
  SettingsEdit edit_;  // reports into settingsFailure_
  std::string vocabularyDraft_;
  std::optional<std::string> vocabularyMessage_;
  bool recordingHotkey_ = false;
  std::optional<std::string> hotkeyMessage_;
  std::optional<platform::Subscription> monitor_;
  std::optional<std::string> settingsFailure_;
  mutable std::optional<RunnableModels> runnable_;  // dropped at every change, before the form is drawn again
  std::vector<platform::Subscription> observations_;  // declared last, they end first
};

}  // namespace dorvik
