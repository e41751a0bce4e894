/*
 * Checks PreferencesStore against in-memory and file-backed user defaults and a vocabulary file
 * inside a temporary folder. It covers what a fresh store reports, how stored settings and the
 * vocabulary file are read leniently, and how saves write, reload and notify. Each test builds its
 * own store, edits through savePreferences, saveVocabulary or the run-time setters, then checks
 * the store's getters, the counts on observe() subscriptions and onChange, and what reached the
 * defaults or the disk. Several tests block writing by putting a regular file where a folder must
 * be, then remove it to show that a later save catches up. A last test checks
 * currentPermissionState across capture authorization, accessibility trust, key posting and the
 * prompted flag.
 */
#include "Dorvik/PreferencesStore.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Dorvik/CurrentPermissionState.hpp"
#include "Dorvik/SettingsEdit.hpp"
#include "Platform/Accessibility/InMemoryAccessibility.hpp"
#include "Platform/Accessibility/InMemoryKeyPoster.hpp"
#include "Platform/Audio/InMemoryAudioSystem.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/UserDefaults/FileUserDefaults.hpp"
#include "Platform/UserDefaults/InMemoryUserDefaults.hpp"
#include "Support/TemporaryDirectory.hpp"

using dorvik::EnginePreference;
using dorvik::Preferences;
using dorvik::PreferencesStore;
using dorvik::Vocabulary;
using Field = dorvik::PreferencesStore::Field;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary folder and an empty in-memory defaults store, so a store built
// here sees only what that test wrote.
class PreferencesStoreTest : public ::testing::Test {
 protected:
  // The path lies two folders below the temporary folder. A test can check whether the store
  // created share/Dorvik, or block that folder with a file.
  fs::path vocabularyURL() const { return folder.path() / "share" / "Dorvik" / "vocabulary.txt"; }

  // Counts how often a field's observers and onChange are told.
  struct Counter {
    int calls = 0;
    // The lambda captures this, so calls land on this Counter only while it is alive. Tests keep
    // each Counter in scope for as long as they expect calls.
    std::function<void()> callback() {
      return [this] { ++calls; };
    }
  };

  testsupport::TemporaryDirectory folder;
  platform::InMemoryUserDefaults defaults;
};

// A store over empty defaults and a missing vocabulary file reports only defaults, the template
// text and the placeholder engine name. The last two checks show that construction reads without
// creating the vocabulary folder or writing the settings key.
TEST_F(PreferencesStoreTest, AFirstLaunchHasTheDefaultsAndTheTemplateAndWritesNothing) {
  PreferencesStore store(defaults, vocabularyURL());
  EXPECT_EQ(store.preferences(), Preferences{});
  EXPECT_TRUE(store.vocabulary().rules().empty());
  EXPECT_TRUE(store.vocabulary().hints().empty());
  EXPECT_TRUE(store.vocabularyErrors().empty());
  EXPECT_EQ(store.vocabularyText(), PreferencesStore::vocabularyTemplate);
  EXPECT_EQ(store.engineInUse(), "Loading\u2026");
  EXPECT_EQ(store.rewriteSetup(), dorvik::RewriteSetup{});
  EXPECT_EQ(store.appleRewriteAvailability(), dorvik::RewriteAvailability::unavailable);
  EXPECT_EQ(store.engineChoice(), std::nullopt);
  EXPECT_TRUE(store.inputDevices().empty());
  EXPECT_EQ(store.microphoneStartFailure(), std::nullopt);

  // parent_path is share/Dorvik. Its absence shows the constructor makes no folders.
  EXPECT_FALSE(fs::exists(vocabularyURL().parent_path()));
  EXPECT_TRUE(defaults.value(Preferences::defaultsKey).is_null());
}

// Reading goes key by key. A well-typed key is kept, and a wrongly typed one alone falls back to
// its default. A stored value that is not a JSON object yields the whole default Preferences.
TEST_F(PreferencesStoreTest, StoredSettingsAreReadLenientlyAndAnythingButAnObjectGivesTheDefaults) {
  defaults.setValue(Preferences::defaultsKey, nlohmann::json{{"engine", "whisper"}, {"sounds", "loud"}, {"liveText", false}});
  {
    PreferencesStore store(defaults, vocabularyURL());
    EXPECT_EQ(store.preferences().engine, EnginePreference::whisper);
    EXPECT_TRUE(store.preferences().sounds);  // the bad key alone takes its default
    EXPECT_FALSE(store.preferences().liveText);
  }
  // A number, an array and a JSON string value each stand for a non-object. dump() in the failure
  // message names the case that failed.
  for (const auto& stored : {nlohmann::json(7), nlohmann::json::array({1, 2}), nlohmann::json("not json")}) {
    defaults.setValue(Preferences::defaultsKey, stored);
    PreferencesStore store(defaults, vocabularyURL());
    EXPECT_EQ(store.preferences(), Preferences{}) << stored.dump();
  }
}

TEST_F(PreferencesStoreTest, AnEditThatChangesTheSettingsIsStoredObservedAndReported) {
  PreferencesStore store(defaults, vocabularyURL());
  Counter observed, changed;
  // The subscription is held in a named const so it stays active for the whole test. onChange is a
  // single callback, separate from the field observers.
  const auto subscription = store.observe(Field::preferences, observed.callback());
  store.onChange = changed.callback();

  // This edit must count as a change: one save writes, tells the preferences observer once and
  // calls onChange once.
  store.savePreferences([](Preferences& p) { p.tapToLock = false; });
  EXPECT_FALSE(store.preferences().tapToLock);
  EXPECT_EQ(observed.calls, 1);
  EXPECT_EQ(changed.calls, 1);
  // The stored value equals the parsed output of encoded(), so the stored form and encoded() must
  // agree key for key.
  EXPECT_EQ(defaults.value(Preferences::defaultsKey), nlohmann::json::parse(store.preferences().encoded()));

  // Setting a field to the value it has writes nothing and tells nobody.
  defaults.setValue(Preferences::defaultsKey, "sentinel");
  // The sentinel would be overwritten by any write. It survives because the store compares the
  // edit against its in-memory preferences, not against what the defaults now hold.
  store.savePreferences([](Preferences& p) { p.tapToLock = false; });
  EXPECT_EQ(defaults.value(Preferences::defaultsKey), "sentinel");
  EXPECT_EQ(observed.calls, 1);
  EXPECT_EQ(changed.calls, 1);

  // A new store reads back what was saved.
  store.savePreferences([](Preferences& p) { p.microphoneName = "USB Mic"; });
  // Reopening over the same defaults reads back the whole record, microphoneName included.
  PreferencesStore reopened(defaults, vocabularyURL());
  EXPECT_EQ(reopened.preferences(), store.preferences());
}

TEST_F(PreferencesStoreTest, SettingsThatCannotBeWrittenStayInEffectAndAreWrittenWithTheNextSave) {
  // The settings file lies below a regular file, so its folder cannot be made.
  const auto blocker = folder.write("config", "not a folder");
  // The parent "config" is a regular file, so the Dorvik folder cannot be created and the write
  // throws FileError.
  platform::FileUserDefaults fileDefaults(blocker / "Dorvik" / "defaults.json");
  PreferencesStore store(fileDefaults, vocabularyURL());
  Counter changed;
  store.onChange = changed.callback();

  // The edit stays in effect in memory, and onChange fires once even though the write throws. The
  // store must remember that what is in effect is unsaved.
  EXPECT_THROW(store.savePreferences([](Preferences& p) { p.engine = EnginePreference::parakeet; }),
               platform::FileError);
  EXPECT_EQ(store.preferences().engine, EnginePreference::parakeet);
  EXPECT_EQ(changed.calls, 1);

  // Space again: a save that changes nothing more still writes what is in effect.
  fs::remove(blocker);
  // An empty edit normally writes nothing. With an earlier write still pending, it writes the
  // in-memory settings. onChange does not fire again because no value changed.
  store.savePreferences([](Preferences&) {});
  EXPECT_EQ(changed.calls, 1);
  platform::FileUserDefaults reread(blocker / "Dorvik" / "defaults.json");
  // A separate FileUserDefaults over the same file reads the engine back, showing that the pending
  // save reached the disk.
  EXPECT_EQ(PreferencesStore(reread, vocabularyURL()).preferences().engine, EnginePreference::parakeet);

  // Once written, an empty edit is again nothing at all.
  fs::remove(blocker / "Dorvik" / "defaults.json");
  // After a successful write nothing is pending, so an empty edit leaves the deleted file absent.
  store.savePreferences([](Preferences&) {});
  EXPECT_FALSE(fs::exists(blocker / "Dorvik" / "defaults.json"));
}

TEST_F(PreferencesStoreTest, TheVocabularyFileIsParsedAndAnUnreadableOneGivesTheTemplate) {
  folder.write("share/Dorvik/vocabulary.txt", "Kubernetes\nkube ctl => kubectl\n => nothing\n");
  {
    PreferencesStore store(defaults, vocabularyURL());
    // The rule replaces the spoken phrase, and the hint word passes through unchanged.
    EXPECT_EQ(store.vocabulary().apply("run kube ctl on Kubernetes"), "run kubectl on Kubernetes");
    ASSERT_EQ(store.vocabularyErrors().size(), 1u);
    EXPECT_EQ(store.vocabularyErrors()[0].line, 3);
  }
  folder.write("share/Dorvik/vocabulary.txt", std::string("caf\xC3", 4));  // cut inside a character
  EXPECT_EQ(PreferencesStore(defaults, vocabularyURL()).vocabularyText(), PreferencesStore::vocabularyTemplate);

  // The bound is read (an entry and a comment filling it exactly); one byte more is not.
  std::string text = "Kubernetes\n# ";
  // resize pads with 'x' up to exactly maximumVocabularyFileBytes, so this is the largest file
  // accepted. The comment line absorbs the padding, leaving only the hint.
  text.resize(PreferencesStore::maximumVocabularyFileBytes, 'x');
  folder.write("share/Dorvik/vocabulary.txt", text);
  EXPECT_EQ(PreferencesStore(defaults, vocabularyURL()).vocabulary().hints(), std::vector<std::string>{"Kubernetes"});
  // One byte past the bound refuses the whole file and shows the template, rather than reading
  // part of it.
  folder.write("share/Dorvik/vocabulary.txt", text + "x");
  EXPECT_EQ(PreferencesStore(defaults, vocabularyURL()).vocabularyText(), PreferencesStore::vocabularyTemplate);

  // A folder in the file's place is another unreadable case. The store again shows the template
  // with no rules instead of failing.
  fs::remove(vocabularyURL());
  fs::create_directory(vocabularyURL());
  PreferencesStore store(defaults, vocabularyURL());
  EXPECT_EQ(store.vocabularyText(), PreferencesStore::vocabularyTemplate);
  EXPECT_TRUE(store.vocabulary().rules().empty());
}

TEST_F(PreferencesStoreTest, SavingTheVocabularyWritesTheFileReloadsItAndReportsTheChange) {
  PreferencesStore store(defaults, vocabularyURL());
  Counter vocabularyObserved, changed;
  const auto subscription = store.observe(Field::vocabulary, vocabularyObserved.callback());
  store.onChange = changed.callback();

  // The unchanged template makes the folder and the file; the vocabulary stays empty.
  store.saveVocabulary(store.vocabularyText());
  EXPECT_EQ(testsupport::readFile(vocabularyURL()), PreferencesStore::vocabularyTemplate);
  EXPECT_TRUE(store.vocabulary().rules().empty());
  EXPECT_EQ(vocabularyObserved.calls, 0);
  EXPECT_EQ(changed.calls, 1);

  const std::string withError = "gee pee tee => GPT\na => b => c\n";
  store.saveVocabulary(withError);
  EXPECT_EQ(testsupport::readFile(vocabularyURL()), withError);
  EXPECT_EQ(store.vocabularyText(), withError);
  EXPECT_EQ(store.vocabulary().apply("ask gee pee tee"), "ask GPT");
  ASSERT_EQ(store.vocabularyErrors().size(), 1u);
  EXPECT_EQ(store.vocabularyErrors()[0].line, 2);
  // The vocabulary observer fires only when the parsed vocabulary differs. onChange fires on every
  // successful save.
  EXPECT_EQ(vocabularyObserved.calls, 1);
  EXPECT_EQ(changed.calls, 2);

  // Bytes that are not UTF-8 are stored as U+FFFD, so the file stays readable.
  store.saveVocabulary(std::string("na\xEFve\n"));
  EXPECT_EQ(testsupport::readFile(vocabularyURL()), "na\uFFFDve\n");
  EXPECT_EQ(store.vocabulary().hints(), (std::vector<std::string>{"na\uFFFDve"}));
}

// A vocabulary file that could not be read was shown as the template; the save that follows
// keeps it aside instead of writing over what the user had.
TEST_F(PreferencesStoreTest, SavingOverAnUnreadableVocabularyKeepsItAside) {
  // The kept-aside copy sits beside the vocabulary file, with ".unreadable" appended to its name.
  const fs::path aside = vocabularyURL().string() + ".unreadable";
  std::string tooLarge = "Kubernetes\n";
  // One byte over the bound, padded with 'x' after a valid first line.
  tooLarge.resize(PreferencesStore::maximumVocabularyFileBytes + 1, 'x');
  // An invalid-UTF-8 file and an oversize file take the same path: shown as the template, then
  // moved aside on the first save.
  for (const std::string& unreadable : {std::string("caf\xC3", 4), tooLarge}) {
    folder.write("share/Dorvik/vocabulary.txt", unreadable);
    PreferencesStore store(defaults, vocabularyURL());
    ASSERT_EQ(store.vocabularyText(), PreferencesStore::vocabularyTemplate);
    // The first save after an unreadable load writes the new text and keeps the old bytes in the
    // aside file.
    store.saveVocabulary("Kubernetes\n");
    EXPECT_EQ(testsupport::readFile(vocabularyURL()), "Kubernetes\n");
    EXPECT_EQ(testsupport::readFile(aside), unreadable);
    // A readable file is simply replaced; the file kept aside stays as it was.
    store.saveVocabulary("Helm\n");
    EXPECT_EQ(testsupport::readFile(vocabularyURL()), "Helm\n");
    EXPECT_EQ(testsupport::readFile(aside), unreadable);
  }
}

TEST_F(PreferencesStoreTest, AnEqualValueIsStoredWithoutTellingAnyone) {
  PreferencesStore store(defaults, vocabularyURL());
  Counter vocabularyObserved;
  const auto subscription = store.observe(Field::vocabulary, vocabularyObserved.callback());
  // The same name with a combining accent, then precomposed: equal vocabularies, so nobody is
  // told, but the rules in force are those of the file.
  const std::string decomposed = "Cafe\u0301\n", precomposed = "Caf\u00E9\n";
  // The decomposed form differs from the empty vocabulary, so the observer fires once.
  store.saveVocabulary(decomposed);
  EXPECT_EQ(vocabularyObserved.calls, 1);
  // The precomposed form counts as equal to the decomposed one, so nobody is told. The file and
  // the hints still take the newly saved bytes.
  store.saveVocabulary(precomposed);
  EXPECT_EQ(vocabularyObserved.calls, 1);
  EXPECT_EQ(testsupport::readFile(vocabularyURL()), precomposed);
  EXPECT_EQ(store.vocabulary().hints(), (std::vector<std::string>{"Caf\u00E9"}));
}

TEST_F(PreferencesStoreTest, ASettingsControlReportsAWriteThatFailedAndClearsTheReportOnceWritten) {
  // A control runs inside the event loop: a failed write is said, never thrown.
  const auto blocker = folder.write("config", "not a folder");
  platform::FileUserDefaults fileDefaults(blocker / "Dorvik" / "defaults.json");
  PreferencesStore store(fileDefaults, vocabularyURL());
  std::vector<std::optional<std::string>> reports;
  // SettingsEdit calls the reporting callback once per set. It passes a message when the write
  // fails and nullopt once a write succeeds.
  const dorvik::SettingsEdit edit(store, [&](std::optional<std::string> report) { reports.push_back(report); });

  EXPECT_NO_THROW(edit.set(&Preferences::engine, EnginePreference::parakeet));
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0]);
  // rfind(prefix, 0) returns 0 only when the report starts with the prefix. The rest of the report
  // carries the underlying error.
  EXPECT_EQ(reports[0]->rfind("Couldn't save the settings: ", 0), 0u) << *reports[0];
  EXPECT_EQ(store.preferences().engine, EnginePreference::parakeet);

  fs::remove(blocker);
  // Toggling sounds guarantees a real change. The pending engine setting is written along with it,
  // and the report clears to nullopt.
  edit.set(&Preferences::sounds, !store.preferences().sounds);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_FALSE(reports[1]);
  platform::FileUserDefaults reread(blocker / "Dorvik" / "defaults.json");
  EXPECT_EQ(PreferencesStore(reread, vocabularyURL()).preferences().engine, EnginePreference::parakeet);
}

TEST_F(PreferencesStoreTest, AVocabularyThatCannotBeSavedThrowsAndChangesNothing) {
  // With a file at share/Dorvik the folder cannot be made. The save throws before any state
  // changes: the vocabulary stays empty, onChange is not called and the blocking file keeps its
  // content.
  const auto blocker = folder.write("share/Dorvik", "a file where the folder should be");
  PreferencesStore store(defaults, vocabularyURL());
  Counter changed;
  store.onChange = changed.callback();

  EXPECT_THROW(store.saveVocabulary("Kubernetes\n"), platform::FileError);
  EXPECT_TRUE(store.vocabulary().hints().empty());
  EXPECT_EQ(changed.calls, 0);
  EXPECT_EQ(testsupport::readFile(blocker), "a file where the folder should be");
}

// Each setter compares with the current value and tells only its own field's observers, and only
// on a change. Two equal calls count once, an engine switch counts again, and the unrelated field
// hears nothing.
TEST_F(PreferencesStoreTest, RunTimeFactsNotifyTheirObserversOnlyWhenTheyChange) {
  PreferencesStore store(defaults, vocabularyURL());
  Counter devices, locales, engine, otherField;
  const auto devicesSubscription = store.observe(Field::inputDevices, devices.callback());
  // This one is not const so that it can be cancelled below.
  auto localesSubscription = store.observe(Field::appleInstalledLocales, locales.callback());
  const auto engineSubscription = store.observe(Field::engineChoice, engine.callback());
  const auto otherSubscription = store.observe(Field::languageInUse, otherField.callback());

  store.setInputDevices({{"usb", "USB Mic"}});
  store.setInputDevices({{"usb", "USB Mic"}});
  EXPECT_EQ(devices.calls, 1);
  store.setAppleInstalledLocales({"en_US", "de_DE"});
  store.setAppleInstalledLocales({"en_US", "de_DE"});
  EXPECT_EQ(locales.calls, 1);
  store.setEngineChoice(dorvik::EngineChoice::whisper("ggml-base.en.bin"));
  store.setEngineChoice(dorvik::EngineChoice::whisper("ggml-base.en.bin"));
  store.setEngineChoice(dorvik::EngineChoice::parakeet("parakeet-tdt-0.6b-v3"));
  EXPECT_EQ(engine.calls, 2);
  EXPECT_EQ(otherField.calls, 0);

  // After cancel the observer is no longer told, but the setter still updates the stored value.
  localesSubscription.cancel();
  store.setAppleInstalledLocales({});
  EXPECT_EQ(locales.calls, 1);
  EXPECT_TRUE(store.appleInstalledLocales().empty());
}

}  // namespace

namespace {

// currentPermissionState combines capture authorization, process trust, key-poster availability
// and the "accessibilityPrompted" boolean in defaults. The PermissionState fields are the
// microphone access, the trust flag and the prompted flag, in that order.
TEST(CurrentPermissionState, ReadsMicrophoneAccessAccessibilityTrustAndThePromptedFlag) {
  platform::InMemoryAudioSystem machine;
  platform::InMemoryAccessibility desktop;
  platform::InMemoryKeyPoster keys;
  platform::InMemoryUserDefaults defaults;
  using dorvik::MicrophoneAccess;
  using dorvik::PermissionState;

  machine.setCaptureAuthorization(platform::CaptureAuthorization::notDetermined);
  desktop.setProcessTrusted(false);
  EXPECT_EQ(dorvik::currentPermissionState(machine, desktop, keys, defaults),
            (PermissionState{MicrophoneAccess::notDetermined, false, false}));

  machine.setCaptureAuthorization(platform::CaptureAuthorization::denied);
  defaults.setBoolean("accessibilityPrompted", true);
  EXPECT_EQ(dorvik::currentPermissionState(machine, desktop, keys, defaults),
            (PermissionState{MicrophoneAccess::denied, false, true}));

  machine.setCaptureAuthorization(platform::CaptureAuthorization::restricted);
  EXPECT_EQ(dorvik::currentPermissionState(machine, desktop, keys, defaults).microphone, MicrophoneAccess::restricted);

  machine.setCaptureAuthorization(platform::CaptureAuthorization::authorized);
  desktop.setProcessTrusted(true);
  // isReady holds once capture is authorized and the process is trusted.
  EXPECT_TRUE(dorvik::currentPermissionState(machine, desktop, keys, defaults).isReady());

  // A desktop where keys cannot be posted cannot be typed into: not trusted.
  keys.setAvailable(false);
  // Trust reported by the desktop is overridden when the key poster is unavailable.
  EXPECT_FALSE(dorvik::currentPermissionState(machine, desktop, keys, defaults).accessibilityTrusted);
}

}  // namespace
