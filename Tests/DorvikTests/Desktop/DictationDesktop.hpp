#pragma once

// A simulated desktop for the dictation controller: every platform layer in memory, a manual
// clock and a manual work queue, a settings store in a temporary folder, a model store whose
// "installed" files are sparse files of the catalogue sizes, and scripted speech engines and
// local generators.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Dorvik/DictationController.hpp"
#include "Dorvik/EngineFactory.hpp"
#include "Dorvik/PreferencesStore.hpp"
#include "DorvikCore/AppStatus.hpp"
#include "DorvikCore/CatalogModel.hpp"
#include "DorvikModels/ModelVerifier.hpp"
#include "Platform/Accessibility/InMemoryAccessibility.hpp"
#include "Platform/Accessibility/InMemoryKeyPoster.hpp"
#include "Platform/Audio/InMemoryAudioSystem.hpp"
#include "Platform/Audio/InMemorySoundPlayer.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Platform/Hotkeys/InMemoryGlobalHotkeys.hpp"
#include "Platform/LanguageModel/InMemoryLanguageModel.hpp"
#include "Platform/LivePanel/InMemoryLivePanelView.hpp"
#include "Platform/Locale/InMemorySystemLocale.hpp"
#include "Platform/Pasteboard/InMemoryPasteboard.hpp"
#include "Platform/SpeechRecognizer/InMemorySpeechRecognizer.hpp"
#include "Platform/UserDefaults/InMemoryUserDefaults.hpp"
#include "Support/ManualClock.hpp"
#include "Support/ManualWorkQueue.hpp"
#include "Support/TemporaryDirectory.hpp"

// Statuses and engine choices print as their texts in test failures.
namespace dorvik {
inline void PrintTo(const AppStatus& status, std::ostream* os) { *os << '"' << status.title() << '"'; }
inline void PrintTo(const EngineChoice& choice, std::ostream* os) { *os << choice.displayName(); }
}  // namespace dorvik

namespace dictationtest {

// A speech engine that answers what its script says; thread-safe.
class ScriptedEngine final : public dorvik::SpeechEngine {
 public:
  using Script = std::function<std::string(std::span<const float>)>;

  explicit ScriptedEngine(std::string name) : name_(std::move(name)) {}

  std::string transcribe(std::span<const float> samples, const std::vector<std::string>& hints) override;

  const std::string& name() const { return name_; }
  void setScript(Script script);
  void reply(std::string text);
  int calls() const { return calls_; }
  std::vector<std::string> lastHints() const;

 private:
  std::string name_;
  mutable std::mutex mutex_;
  Script script_ = [](std::span<const float>) { return std::string("hello world"); };
  std::vector<std::string> lastHints_;
  std::atomic<int> calls_ = 0;
};

// A local generator that remembers its loads, unloads and stop requests; thread-safe.
class FakeGenerator final : public dorvik::LocalTextGenerator {
 public:
  explicit FakeGenerator(std::filesystem::path file) : file(std::move(file)) {}

  void load() override;
  std::string generate(const std::vector<dorvik::PromptSegment>& prompt, int maximumTokens) override;
  void unload() noexcept override { resident_ = false; }
  void requestStop() override { stopRequested_ = true; }
  bool isResident() const override { return resident_; }

  bool stopRequested() const { return stopRequested_; }

  const std::filesystem::path file;
  std::atomic<int> loads = 0;
  std::string reply = "Rewritten.";

 private:
  std::atomic<bool> resident_ = false;
  std::atomic<bool> stopRequested_ = false;
};

// Makes scripted engines and fake generators, and remembers what it was asked for.
class FakeEngineFactory final : public dorvik::EngineFactory {
 public:
  struct Request {
    std::string kind;       // "whisper" or "parakeet"
    std::string model;      // file name or identifier
    std::string language;   // as passed
  };

  std::shared_ptr<dorvik::SpeechEngine> whisper(const std::filesystem::path& file, const std::string& language) override;
  std::shared_ptr<dorvik::SpeechEngine> parakeet(const std::string& modelID, const std::filesystem::path& folder,
                                                 const std::optional<std::string>& language) override;
  std::shared_ptr<dorvik::LocalTextGenerator> localGenerator(const std::filesystem::path& file) override;

  std::vector<Request> requests() const;
  // The engines made so far, in order.
  std::vector<std::shared_ptr<ScriptedEngine>> engines() const;
  std::vector<std::shared_ptr<FakeGenerator>> generators() const;
  // Every speech engine made after this fails to load.
  void setFailing(bool failing) { failing_ = failing; }
  // New engines start with this script.
  void setScript(ScriptedEngine::Script script);

 private:
  std::shared_ptr<dorvik::SpeechEngine> make(Request request);

  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<std::shared_ptr<ScriptedEngine>> engines_;
  std::vector<std::shared_ptr<FakeGenerator>> generators_;
  std::optional<ScriptedEngine::Script> script_;
  std::atomic<bool> failing_ = false;
};

// An engine change as onEngineChange reported it.
struct EngineChange {
  std::optional<dorvik::EngineChoice> choice;
  std::optional<std::string> language;
  bool operator==(const EngineChange&) const = default;
};

class DictationDesktop {
 public:
  static constexpr std::int32_t editorPid = 400;
  static constexpr const char* editorID = "org.example.editor";
  static constexpr std::uint64_t physicalMemory = 32ull << 30;

  // A desktop with a 16 kHz microphone as the default input, both permissions granted, a
  // focused empty text field, and a controller made but not started. The settings prefer
  // Whisper and have live text off.
  // `engines`: the fake factory unless given. `backgroundThreads`: background work runs on
  // threads of its own rather than on the manual queue.
  explicit DictationDesktop(dorvik::EngineFactory* engines = nullptr, bool backgroundThreads = false);
  ~DictationDesktop();

  // What the controller runs on: this desktop's layers, clock, queue and stores; the model
  // store in the folder's "Models", the bundle in its "Bundle".
  dorvik::DictationServices services();

  // Settings.
  void setPreferences(const std::function<void(dorvik::Preferences&)>& edit);
  // Makes the entry installed in the model store: sparse files of the catalogue sizes, whose
  // digests the verifier's hash answers right unless `tampered`, and in each compiled bundle
  // a manifest naming a backend of this build, so that the runtime would take it.
  void install(const dorvik::CatalogModel& entry, bool tampered = false);
  // The catalogue's files alone: bundles built for another runtime, as a download of the
  // catalogue's Parakeet models brings them.
  void installBuiltElsewhere(const dorvik::CatalogModel& entry);
  // Writes a manifest naming a backend of this build into each compiled bundle of the entry
  // in `folder`.
  static void describeBundles(const dorvik::CatalogModel& entry, const std::filesystem::path& folder);
  // A Whisper model file shipped beside the program.
  void bundleWhisper(const std::string& fileName, const std::string& contents = "model");
  // The files hashed so far (full checks, not stamp-cache hits).
  int hashes() const { return hashes_; }

  // Time and background work.
  void advance(platform::Duration by) { clock->advance(by, loop); }
  // Runs posted work and background work until neither has anything left.
  void settle();
  // Runs posted work (and manual background work) until `condition` holds; false when it
  // still does not after `limit` of real time (background threads may need that long).
  bool settleUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Starts the controller and lets the first engine load finish.
  void startAndSettle();

  // The user.
  void press() { hotkeys.press(chord()); }
  void release() { hotkeys.release(chord()); }
  platform::KeyChord chord() const;
  // Speech-like sound into the microphone, `seconds` long.
  void speak(double seconds);
  void silence(double seconds);
  // Holds the hotkey while speaking for `seconds`, then releases it and lets everything run.
  void dictate(double seconds = 1.0);
  // The last engine made answers `text` from now on.
  void engineSays(const std::string& text);
  // Dictates what the engine hears as `said`, and lets a paste's restore delay pass.
  void say(const std::string& said);

  // The text of the field the desktop made; of another element with `text(element)`.
  std::string fieldText() const { return text(*field); }
  static std::string text(const platform::InMemoryElement& element);
  static std::optional<platform::AXRange> selection(const platform::InMemoryElement& element);
  std::shared_ptr<platform::InMemoryElement> makeField(const std::string& text, std::int32_t pid = editorPid);
  void focus(const std::shared_ptr<platform::InMemoryElement>& element) { accessibility.focus(element); }

  // What the controller reported.
  std::optional<dorvik::AppStatus> lastStatus() const {
    return statuses.empty() ? std::nullopt : std::optional(statuses.back());
  }

  std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
  platform::RunLoop loop{clock};
  testsupport::ManualWorkQueue work;
  // Declared after the loop: its threads end before the loop they post to goes.
  std::unique_ptr<platform::ThreadWorkQueue> threads;
  testsupport::TemporaryDirectory folder;
  platform::InMemoryUserDefaults defaults;
  std::unique_ptr<dorvik::PreferencesStore> store;
  platform::InMemoryGlobalHotkeys hotkeys;
  platform::InMemoryAudioSystem audio;
  platform::InMemorySoundPlayer sounds{{"Tink", "Pop"}};
  platform::InMemoryAccessibility accessibility;
  platform::InMemoryKeyPoster keys;
  platform::InMemoryPasteboard pasteboard;
  platform::InMemoryLivePanelView panel;
  platform::InMemorySystemLocale locale{{"en_US"}, "en_US"};
  std::shared_ptr<platform::InMemorySpeechRecognizer> recognizer = std::make_shared<platform::InMemorySpeechRecognizer>();
  std::shared_ptr<platform::InMemoryLanguageModel> languageModel = std::make_shared<platform::InMemoryLanguageModel>();
  FakeEngineFactory fakeEngines;
  dorvik::ModelVerifier verifier;
  platform::AudioDeviceID microphone = 0;
  std::shared_ptr<platform::InMemoryElement> field;

  std::vector<dorvik::AppStatus> statuses;
  std::vector<EngineChange> engineChanges;
  int permissionRequests = 0;

  std::shared_ptr<dorvik::DictationController> controller;

 private:
  // The focused application's answer to a posted key: the paste chord replaces the selection
  // with the pasteboard's text, Delete removes it (texts are ASCII here).
  void receiveKey(const platform::KeyChord& chord);
  void writeFiles(const dorvik::CatalogModel& entry, bool tampered);

  dorvik::EngineFactory* engines_;  // the fake factory when none
  std::atomic<int> hashes_ = 0;
  mutable std::mutex digestsMutex_;
  std::map<std::filesystem::path, std::string> digests_;
};

// The Whisper engine choice of a catalogue file name.
inline dorvik::EngineChoice whisperChoice(const std::string& file) { return dorvik::EngineChoice::whisper(file); }

}  // namespace dictationtest
