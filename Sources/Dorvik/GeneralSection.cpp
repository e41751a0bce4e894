/*
 * Turns the login item's state and the saved appearance into the General section's controls, and
 * writes the user's choices back through the settings edit.
 */
#include "Dorvik/GeneralSection.hpp"

#include "DorvikCore/AppearanceChoice.hpp"
#include "DorvikCore/RawValue.hpp"

namespace dorvik {

Toggle GeneralSection::launchAtLogin() const { return {"Open Dorvik at login", loginItem_.state().isOn}; }

std::optional<Caption> GeneralSection::loginNote() const {
  const auto& note = loginItem_.state().note;
  if (!note) return std::nullopt;
  return Caption{*note, Caption::Tone::secondary};
}

std::optional<Caption> GeneralSection::loginFailure() const {
  const auto& message = loginItem_.message();
  if (!message) return std::nullopt;
  return Caption{*message, Caption::Tone::red};
}

Picker GeneralSection::appearance() const {
  Picker picker("Appearance");
  const auto cases = allCases<AppearanceChoice>();
  // Options follow the order of allCases, so the index that chooseAppearance receives maps back to
  // the same case; a saved appearance that matches no case marks no option.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    picker.options.emplace_back(dorvik::title(cases[i]));
    if (cases[i] == edit_.preferences().appearance) picker.selected = i;
  }
  return picker;
}

void GeneralSection::chooseAppearance(std::size_t index) {
  const auto cases = allCases<AppearanceChoice>();
  if (index < cases.size()) edit_.set(&Preferences::appearance, cases[index]);
}

}  // namespace dorvik
