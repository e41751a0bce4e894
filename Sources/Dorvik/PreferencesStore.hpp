#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DorvikCore/AudioInputDevice.hpp"
#include "DorvikCore/EngineChoice.hpp"
#include "DorvikCore/MicrophoneChoice.hpp"
#include "DorvikCore/Preferences.hpp"
#include "DorvikCore/RewriteAvailability.hpp"
#include "DorvikCore/RewriteSetup.hpp"
#include "DorvikCore/Vocabulary.hpp"
#include "Platform/Core/Subscription.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace dorvik {

// The one place the application keeps its settings, the user's vocabulary and the facts the
// controller and the shell learn at run time, so that the settings window can show them.
// Every field is observable: writing a value equal to the current one notifies nobody,
// writing a different one notifies that field's observers, at once and on the writing
// thread. Main thread.
class PreferencesStore {
 public:
  enum class Field {
    preferences,
    vocabulary,
    vocabularyErrors,
    engineInUse,
    rewriteSetup,
    appleRewriteAvailability,
    inputDevices,
    defaultInputName,
    microphoneStartFailure,
    engineChoice,
    languageInUse,
    appleInstalledLocales,
    appleSupportedLocales,
  };

  // What the settings show as the engine until one has loaded.
  static constexpr std::string_view loadingEngine = "Loading…";
  // The most bytes the vocabulary file may hold; a larger one cannot be read. Its entries at
  // their longest, in four-byte characters, come to about 1 MB (Vocabulary::maximumEntries of
  // Vocabulary::maximumLineLength characters): 4 MiB leaves room for the user's comments, yet
  // keeps a file put there by mistake, read on the main thread, from taking memory without end.
  static constexpr std::uintmax_t maximumVocabularyFileBytes = std::uintmax_t{4} << 20;
  // Stands in for the vocabulary file while it is missing or cannot be read; parsed, it
  // holds nothing. The "\n" in its last line is a backslash and an n, as the user types them.
  static constexpr std::string_view vocabularyTemplate =
      "# Dorvik vocabulary: one entry per line. Lines starting with # are ignored.\n"
      "#   Kubernetes                               spell a word exactly so\n"
      "#   cubanites | kubernates => Kubernetes     what you see => what you want\n"
      "#   my sign-off => Best regards,\\nVek        a snippet; \\n is a line break";

  // The settings come from `defaults` (under Preferences::defaultsKey), the vocabulary from
  // the file at `vocabularyURL`; neither is written here.
  PreferencesStore(platform::UserDefaults& defaults, std::filesystem::path vocabularyURL);
  ~PreferencesStore();
  PreferencesStore(const PreferencesStore&) = delete;
  PreferencesStore& operator=(const PreferencesStore&) = delete;

  // "vocabulary.txt" in the application's folder under the user's data folder. Throws
  // FileError when there is no home folder.
  static std::filesystem::path standardVocabularyURL();

  // Calls `observer` after each change of `field`, until the subscription ends.
  platform::Subscription observe(Field field, std::function<void()> observer);

  // Called after the settings or the vocabulary were saved. Does nothing until set.
  std::function<void()> onChange = [] {};

  const Preferences& preferences() const { return preferences_; }
  // Applies `edit` to a copy of the settings; when the copy differs, it becomes the settings,
  // is written to the user defaults and onChange is called. An edit that changes nothing
  // does nothing. When the user defaults cannot be written, the new settings stay in effect
  // (observers and onChange are told), the write is tried again with the next save, and the
  // error (FileError for a store kept in a file) is thrown to the caller.
  void savePreferences(const std::function<void(Preferences&)>& edit);

  const Vocabulary& vocabulary() const { return vocabulary_; }
  const std::vector<Vocabulary::LineError>& vocabularyErrors() const { return vocabularyErrors_; }
  const std::filesystem::path& vocabularyURL() const { return vocabularyURL_; }
  // The vocabulary file's text now, or the template when it cannot be read.
  std::string vocabularyText() const;
  // Writes `text` as the vocabulary file (atomically, as UTF-8; invalid sequences become
  // U+FFFD), reloads the vocabulary from it and calls onChange. A file there that cannot be
  // read (not UTF-8, too large) is first kept aside with ".unreadable" appended to its name.
  // Throws FileError when the folder cannot be made or the file cannot be written; then
  // nothing else changes.
  void saveVocabulary(std::string_view text);

  const std::string& engineInUse() const { return engineInUse_; }
  void setEngineInUse(std::string value) { assign(engineInUse_, std::move(value), Field::engineInUse); }
  const RewriteSetup& rewriteSetup() const { return rewriteSetup_; }
  void setRewriteSetup(RewriteSetup value) { assign(rewriteSetup_, std::move(value), Field::rewriteSetup); }
  RewriteAvailability appleRewriteAvailability() const { return appleRewriteAvailability_; }
  void setAppleRewriteAvailability(RewriteAvailability value) {
    assign(appleRewriteAvailability_, value, Field::appleRewriteAvailability);
  }
  const std::vector<AudioInputDevice>& inputDevices() const { return inputDevices_; }
  void setInputDevices(std::vector<AudioInputDevice> value) { assign(inputDevices_, std::move(value), Field::inputDevices); }
  const std::optional<std::string>& defaultInputName() const { return defaultInputName_; }
  void setDefaultInputName(std::optional<std::string> value) {
    assign(defaultInputName_, std::move(value), Field::defaultInputName);
  }
  // The chosen microphone that did not start at the last recording, so the default was used.
  const std::optional<MicrophoneChoice>& microphoneStartFailure() const { return microphoneStartFailure_; }
  void setMicrophoneStartFailure(std::optional<MicrophoneChoice> value) {
    assign(microphoneStartFailure_, std::move(value), Field::microphoneStartFailure);
  }
  const std::optional<EngineChoice>& engineChoice() const { return engineChoice_; }
  void setEngineChoice(std::optional<EngineChoice> value) { assign(engineChoice_, std::move(value), Field::engineChoice); }
  const std::optional<std::string>& languageInUse() const { return languageInUse_; }
  void setLanguageInUse(std::optional<std::string> value) {
    assign(languageInUse_, std::move(value), Field::languageInUse);
  }
  const std::vector<std::string>& appleInstalledLocales() const { return appleInstalledLocales_; }
  void setAppleInstalledLocales(std::vector<std::string> value) {
    assign(appleInstalledLocales_, std::move(value), Field::appleInstalledLocales);
  }
  const std::vector<std::string>& appleSupportedLocales() const { return appleSupportedLocales_; }
  void setAppleSupportedLocales(std::vector<std::string> value) {
    assign(appleSupportedLocales_, std::move(value), Field::appleSupportedLocales);
  }

 private:
  struct Observers;

  // An equal value is stored too (equality may be looser than identity, such as canonically
  // equivalent text), but nobody is told.
  template <class T>
  void assign(T& field, T value, Field which) {
    const bool changed = !(field == value);
    field = std::move(value);
    if (changed) notify(which);
  }
  void notify(Field field);
  void loadVocabulary();

  platform::UserDefaults& defaults_;
  std::filesystem::path vocabularyURL_;
  std::shared_ptr<Observers> observers_;
  bool preferencesUnsaved_ = false;  // the settings in effect differ from those stored

  Preferences preferences_;
  Vocabulary vocabulary_;
  std::vector<Vocabulary::LineError> vocabularyErrors_;
  std::string engineInUse_{loadingEngine};
  RewriteSetup rewriteSetup_;
  RewriteAvailability appleRewriteAvailability_ = RewriteAvailability::unavailable;
  std::vector<AudioInputDevice> inputDevices_;
  std::optional<std::string> defaultInputName_;
  std::optional<MicrophoneChoice> microphoneStartFailure_;
  std::optional<EngineChoice> engineChoice_;
  std::optional<std::string> languageInUse_;
  std::vector<std::string> appleInstalledLocales_;
  std::vector<std::string> appleSupportedLocales_;
};

}  // namespace dorvik
