/*
 * Serves as the settings form's model. The constructor subscribes to every store, library,
 * login-item and updater property the form shows, and each notification goes through changed(),
 * which drops the cached RunnableModels before calling onChange so the next drawing judges the
 * models again. Sections are built anew on each call from the shared edit and the cached
 * judgement. The engine and model pickers map positions to preferences through offeredEngines(),
 * installedParakeet() and availableWhisper(), computed the same way when drawing and when
 * choosing. Hotkey recording runs from startRecording() to stopRecording(), and the key monitor's
 * subscription exists only in between.
 */
#include "Dorvik/SettingsView.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "Dorvik/RunnableModels.hpp"
#include "DorvikCore/EngineChoice.hpp"
#include "DorvikCore/EnginePreference.hpp"
#include "DorvikCore/EngineResolver.hpp"
#include "DorvikCore/HotkeyChord.hpp"
#include "DorvikCore/KeyNames.hpp"
#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikModels/ModelLocator.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Text/DateText.hpp"

namespace dorvik {

namespace {

// The picker's engine order; offeredEngines() may drop entries but never reorders them.
constexpr std::array<EnginePreference, 3> engines{EnginePreference::apple, EnginePreference::parakeet,
                                                  EnginePreference::whisper};

struct TextOption {
  std::string_view label;
  bool Preferences::*field;
};

// Each text option's label and the bool preference it flips; textOptions() and setTextOption() use
// the same positions in this table.
constexpr std::array<TextOption, 4> textOptionTable{{
    {"Leave out filler words (um, uh, hmm)", &Preferences::removeFillers},
    {"\u201CNew line\u201D and \u201Cnew paragraph\u201D start a new line", &Preferences::spokenLineBreaks},
    {"Format for the app: no full stop in chat and code", &Preferences::formatByApp},
    {"Show the words while you speak", &Preferences::liveText},
}};

// The modifiers a hotkey is made of; the key monitor reports no others, but a chord is
// built only from these.
constexpr std::uint32_t chordModifiers = HotkeyChord::command | HotkeyChord::shift | HotkeyChord::option |
                                         HotkeyChord::control;

}  // namespace

SettingsView::SettingsView(Services services, std::function<void(bool)> onRecordingHotkey)
    : services_(services),
      onRecordingHotkey_(std::move(onRecordingHotkey)),
      edit_(services_.store, [this](std::optional<std::string> failure) {
        // A report equal to the current failure is dropped. Since each successful write reports
        // nullopt, a run of successful writes redraws only once, when a failure clears.
        if (settingsFailure_ == failure) return;
        settingsFailure_ = std::move(failure);
        changed();
      }) {
  // Whatever the form shows, redrawn when it changes, also while the change comes from
  // elsewhere (an engine reload, a finished download).
  const auto redraw = [this] { changed(); };
  for (const auto field :
       {PreferencesStore::Field::preferences, PreferencesStore::Field::vocabulary,
        PreferencesStore::Field::vocabularyErrors, PreferencesStore::Field::engineInUse,
        PreferencesStore::Field::rewriteSetup, PreferencesStore::Field::appleRewriteAvailability,
        PreferencesStore::Field::inputDevices, PreferencesStore::Field::defaultInputName,
        PreferencesStore::Field::microphoneStartFailure, PreferencesStore::Field::engineChoice,
        PreferencesStore::Field::languageInUse, PreferencesStore::Field::appleInstalledLocales,
        PreferencesStore::Field::appleSupportedLocales}) {
    observations_.push_back(services_.store.observe(field, redraw));
  }
  observations_.push_back(services_.library.observe(ModelLibrary::Property::states, redraw));
  for (const auto property : {LaunchAtLoginModel::Property::state, LaunchAtLoginModel::Property::message}) {
    observations_.push_back(services_.loginItem.observe(property, redraw));
  }
  for (const auto property : {Updater::Property::automaticallyChecks, Updater::Property::lastCheck,
                              Updater::Property::canCheck, Updater::Property::startupError}) {
    observations_.push_back(services_.updater.observe(property, redraw));
  }
}

SettingsView::~SettingsView() = default;

void SettingsView::changed() {
  // The cache is reset before onChange, so the redraw that follows builds a fresh RunnableModels
  // instead of reusing one judged before the change.
  runnable_.reset();
  onChange();
}

const RunnableModels& SettingsView::runnable() const {
  // The cache is filled lazily on the first call after a change, which is why runnable_ is
  // mutable. Every section and row drawn in the same pass shares this one judgement.
  if (!runnable_) runnable_.emplace(services_.library.store());
  return *runnable_;
}

std::optional<Caption> SettingsView::settingsFailure() const {
  if (!settingsFailure_) return std::nullopt;
  return Caption{*settingsFailure_, Caption::Tone::red};
}

void SettingsView::appeared() {
  // Rereading the file discards any unsaved draft from an earlier showing.
  vocabularyDraft_ = services_.store.vocabularyText();
  services_.loginItem.reloadState();
  changed();
}

void SettingsView::disappeared() { stopRecording(); }

GeneralSection SettingsView::general() const {
  return GeneralSection(edit(), services_.loginItem, services_.systemSettings);
}

LanguagePicker SettingsView::language() const {
  return LanguagePicker(edit(), services_.library, services_.library.store(), runnable(), services_.bundle,
                        services_.locale);
}

RecordingSection SettingsView::recording() const { return RecordingSection(edit()); }

RewritingSection SettingsView::rewriting() const {
  return RewritingSection(edit(), services_.library, runnable(), services_.physicalMemory);
}

UpdatesSection SettingsView::updates() const {
  return UpdatesSection(services_.updater, services_.application,
                        [display = services_.locale.current()](UpdateSettings::Date date) {
                          // The current locale is read once, when the section is built, and
                          // captured by value.
                          return platform::DateText::abbreviated(date, display);
                        });
}

std::vector<CatalogModel> SettingsView::installedParakeet() const {
  std::vector<CatalogModel> installed;
  for (const auto& entry : ModelCatalog::parakeet()) {
    const auto found = services_.library.states().find(entry.id);
    // Only models that are installed and have no problem count. An installed model with a problem
    // is left out of the Parakeet picker and out of the resolver's choices.
    if (found != services_.library.states().end() && found->second.is<ModelLibrary::State::Installed>() &&
        !runnable().problem(entry)) {
      installed.push_back(entry);
    }
  }
  return installed;
}

std::vector<std::string> SettingsView::availableWhisper() const {
  // Read so that the form is drawn again whenever a model is installed or removed.
  (void)services_.library.states();
  return ModelLocator::availableWhisper(services_.library.store(), services_.bundle);
}

std::vector<EnginePreference> SettingsView::offeredEngines() const {
  std::vector<EnginePreference> offered;
  for (const auto preference : engines) {
    // The platform engine is dropped without a platform recogniser, and Parakeet is dropped when
    // none of its models runs or would run. Whisper is always offered.
    if (preference == EnginePreference::apple && !services_.platformRecognizer) continue;
    if (preference == EnginePreference::parakeet && !runnable().offersParakeet()) continue;
    offered.push_back(preference);
  }
  return offered;
}

EnginePreference SettingsView::shownEngine() const {
  const Preferences& settings = services_.store.preferences();
  const auto offered = offeredEngines();
  // A stored preference that is offered shows as itself.
  if (positionOf(offered, settings.engine)) return settings.engine;
  const auto asPreference = [](const EngineChoice& choice) {
    return choice.kind() == EngineKind::whisper ? EnginePreference::whisper : EnginePreference::parakeet;
  };
  // Next comes the engine actually loaded; a loaded platform recogniser is passed over.
  // asPreference maps any choice that is not Whisper to Parakeet.
  if (const auto& loaded = services_.store.engineChoice(); loaded && loaded->kind() != EngineKind::apple) {
    return asPreference(*loaded);
  }
  std::vector<std::string> parakeet;
  for (const auto& entry : installedParakeet()) parakeet.push_back(entry.id);
  // Then comes the choice the resolver would make from the Whisper files found and the runnable
  // Parakeet ids. For example, Parakeet stored but not offered, nothing loaded and a Whisper model
  // installed shows Whisper.
  if (const auto choice = EngineResolver::resolve(settings.engine, AvailableEngines{std::nullopt, availableWhisper(),
                                                                                    parakeet},
                                                  settings.whisperModel, settings.parakeetModel)) {
    return asPreference(*choice);
  }
  // Last comes the first offered engine in the resolver's try order. Failing that, the stored
  // preference is returned; it matches no option and leaves the picker unselected.
  for (const auto preference : EngineResolver::tryOrder(settings.engine)) {
    if (positionOf(offered, preference)) return preference;
  }
  return settings.engine;
}

Picker SettingsView::engine() const {
  const bool parakeetInstalled = !installedParakeet().empty();
  const bool whisperInstalled = !availableWhisper().empty();
  const auto offered = offeredEngines();
  Picker picker("Engine");
  for (const auto preference : offered) {
    picker.options.emplace_back(
        pickerLabel(preference, preference == EnginePreference::whisper ? whisperInstalled : parakeetInstalled));
  }
  picker.selected = positionOf(offered, shownEngine());
  return picker;
}

void SettingsView::chooseEngine(std::size_t index) {
  const auto offered = offeredEngines();
  // The engine shown already: a preference it stands in for stays stored.
  if (index >= offered.size() || offered[index] == shownEngine()) return;
  edit().set(&Preferences::engine, offered[index]);
}

Picker SettingsView::parakeetModel() const {
  const auto installed = installedParakeet();
  // Position 0, "Default", stands for nullopt. A stored id whose model is no longer installed, or
  // no longer runs, leaves no selection.
  Picker picker("Parakeet model", {"Default"}, !installed.empty());
  std::vector<std::optional<std::string>> values{std::nullopt};
  for (const auto& entry : installed) {
    picker.options.push_back(entry.displayName);
    values.emplace_back(entry.id);
  }
  picker.selected = positionOf(values, services_.store.preferences().parakeetModel);
  return picker;
}

void SettingsView::chooseParakeetModel(std::size_t index) {
  const auto installed = installedParakeet();
  // n models give n + 1 positions; index 0 clears the choice.
  if (index > installed.size()) return;
  edit().set(&Preferences::parakeetModel, index == 0 ? std::nullopt : std::optional(installed[index - 1].id));
}

Picker SettingsView::whisperModel() const {
  const auto available = availableWhisper();
  // This works like the Parakeet picker, keyed by Whisper file names instead of catalogue ids.
  Picker picker("Whisper model", {"Most accurate available"}, !available.empty());
  std::vector<std::optional<std::string>> values{std::nullopt};
  for (const auto& file : available) {
    picker.options.push_back(EngineChoice::whisper(file).displayName());
    values.emplace_back(file);
  }
  picker.selected = positionOf(values, services_.store.preferences().whisperModel);
  return picker;
}

void SettingsView::chooseWhisperModel(std::size_t index) {
  const auto available = availableWhisper();
  if (index > available.size()) return;
  edit().set(&Preferences::whisperModel, index == 0 ? std::nullopt : std::optional(available[index - 1]));
}

std::vector<ModelRow> SettingsView::speechModels() const {
  std::vector<ModelRow> rows;
  // Every row is judged against the same cached RunnableModels.
  for (const auto& entry : ModelCatalog::speech()) rows.push_back(ModelRow::of(entry, services_.library, runnable()));
  return rows;
}

std::string SettingsView::hotkeyTitle() const {
  if (recordingHotkey_) return std::string(recordingTitle);
  return services_.store.preferences().effectiveHotkey().displayName();
}

std::optional<Caption> SettingsView::hotkeyMessage() const {
  if (!hotkeyMessage_) return std::nullopt;
  return Caption{*hotkeyMessage_, Caption::Tone::red};
}

Toggle SettingsView::tapToLock() const {
  return {"A short tap starts hands-free dictation; tap again to finish", services_.store.preferences().tapToLock};
}

void SettingsView::hotkeyButtonPressed() {
  if (recordingHotkey_) {
    stopRecording();
  } else {
    startRecording();
  }
}

void SettingsView::startRecording() {
  hotkeyMessage_.reset();
  recordingHotkey_ = true;
  onRecordingHotkey_(true);
  // keyDown() receives every key for as long as monitor_ holds the subscription.
  monitor_ = services_.keys.monitor([this](const platform::KeyChord& key) { keyDown(key); });
  changed();
}

void SettingsView::stopRecording() {
  // stopRecording() can be called when no recording is running, as disappeared() does. The monitor
  // is dropped anyway, but the owner is told and the form redrawn only if recording was on.
  monitor_.reset();
  const bool wasRecording = std::exchange(recordingHotkey_, false);
  if (wasRecording) {
    onRecordingHotkey_(false);
    changed();
  }
}

void SettingsView::keyDown(const platform::KeyChord& key) {
  // Every modifier bit outside the four chord modifiers is masked off, so stray bits neither block
  // Escape nor enter the chord.
  const std::uint32_t modifiers = key.modifiers & chordModifiers;
  // Plain Escape cancels; Escape held with a modifier is tried as a chord.
  if (key.keyCode == KeyNames::escape && modifiers == 0) return stopRecording();
  const HotkeyChord chord{{key.keyCode, modifiers}};
  // A refused chord keeps recording on and shows the reason, so the next key pressed is tried in
  // turn.
  if (const auto problem = chord.problem()) {
    hotkeyMessage_ = chord.displayName() + ": " + problem->message();
    changed();
    return;
  }
  // The chord is stored before recording stops, so the redraw that stopRecording() triggers
  // already shows the new hotkey as the title.
  edit().set(&Preferences::hotkey, chord);
  stopRecording();
}

std::vector<Toggle> SettingsView::textOptions() const {
  std::vector<Toggle> toggles;
  for (const auto& option : textOptionTable) {
    toggles.push_back({std::string(option.label), services_.store.preferences().*option.field});
  }
  return toggles;
}

void SettingsView::setTextOption(std::size_t index, bool on) {
  // Out-of-range indexes are ignored.
  if (index < textOptionTable.size()) edit().set(textOptionTable[index].field, on);
}

std::vector<Caption> SettingsView::vocabularyErrors() const {
  std::vector<Caption> lines;
  for (const auto& error : services_.store.vocabularyErrors()) {
    lines.push_back({"Line " + std::to_string(error.line) + ": " + error.message, Caption::Tone::red});
  }
  return lines;
}

void SettingsView::saveVocabulary() {
  try {
    services_.store.saveVocabulary(vocabularyDraft_);
    // Saving succeeds even when some lines are skipped; the store then lists them as vocabulary
    // errors.
    if (!services_.store.vocabularyErrors().empty()) {
      vocabularyMessage_ = "Saved. The lines listed above were skipped.";
    } else {
      // Plain hint lines are rules that write themselves; they are not counted.
      const auto& rules = services_.store.vocabulary().rules();
      // A rule is a hint, and not counted, when its only spoken form equals its written form.
      // Spoken ["foo"] written "foo" is a hint, while spoken ["eff oh oh"] written "foo" counts.
      const auto replacements = std::count_if(rules.begin(), rules.end(), [](const Vocabulary::Rule& rule) {
        return !(rule.spoken.size() == 1 && rule.spoken.front() == rule.written);
      });
      vocabularyMessage_ = "Saved: " + std::to_string(replacements) + " entries.";
    }
  } catch (const platform::Error& error) {
    vocabularyMessage_ = "Couldn't save: " + error.localizedDescription();
  }
  // The form is redrawn after a success and after a failure alike, so the message shows either
  // way.
  changed();
}

void SettingsView::showVocabularyFile() {
  // When reveal() finds no file manager, the file's path is given in the message instead.
  if (services_.fileViewer.reveal(services_.store.vocabularyURL())) return;
  vocabularyMessage_ = "No file manager to open; the file is " + services_.store.vocabularyURL().string() + ".";
  changed();
}

}  // namespace dorvik
