#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Dorvik/ModelLibrary.hpp"
#include "Dorvik/ModelRow.hpp"
#include "Dorvik/RunnableModels.hpp"
#include "Dorvik/SettingsControls.hpp"
#include "Dorvik/SettingsEdit.hpp"
#include "DorvikCore/LanguageHandler.hpp"
#include "DorvikCore/LanguageInventory.hpp"
#include "DorvikCore/LanguageOffer.hpp"
#include "DorvikModels/ModelStore.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Locale/SystemLocale.hpp"

namespace dorvik {

// The dictation-language picker of the settings' speech-engine section, with the row that
// downloads the model a chosen language needs and the notes on the language dictated. Names
// are shown, and the other languages sorted, in the user's locale. Built anew for every
// drawing, with that drawing's judgement of which models run here; it keeps nothing of its own.
class LanguagePicker {
 public:
  // The model the chosen language needs, and its download.
  struct Download {
    std::string text;  // "<language> needs <model> (download <size>)."
    ModelRow row;      // shows nothing once installed
  };

  LanguagePicker(SettingsEdit edit, ModelLibrary& library, const ModelStore& models, RunnableModels runnable,
                 const platform::Bundle& bundle, const platform::SystemLocale& locale)
      : edit_(std::move(edit)), library_(library), models_(models), runnable_(std::move(runnable)), bundle_(bundle),
        locale_(locale) {}

  LanguageInventory inventory() const;
  std::vector<LanguageOffer> offers() const;
  // "Same as macOS", every offer, and a saved language no offer lists.
  Picker picker() const;
  // For a chosen language that a catalogue model would dictate.
  std::optional<Download> download() const;
  // For a chosen language the platform recogniser dictates once turned on.
  std::optional<Caption> systemSettingsHint() const;
  // Which language is dictated instead, which more the platform could, and the voice commands.
  std::vector<Caption> notes() const;

  void choose(std::size_t index);

 private:
  std::optional<LanguageHandler> chosenHandler() const;

  SettingsEdit edit_;
  ModelLibrary& library_;
  const ModelStore& models_;
  RunnableModels runnable_;
  const platform::Bundle& bundle_;
  const platform::SystemLocale& locale_;
};

}  // namespace dorvik
