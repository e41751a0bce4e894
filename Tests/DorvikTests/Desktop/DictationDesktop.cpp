/*
 * Implements the simulated dictation desktop that the controller tests drive, together with its
 * fakes. ScriptedEngine answers transcriptions from a swappable script and records the hints it
 * was given. FakeEngineFactory logs each request, builds scripted engines and fake generators, and
 * can be set to fail. DictationDesktop wires in-memory platform layers, a manual clock and queues,
 * a settings store in a temporary folder and a hash-faking verifier into a DictationController.
 * Tests act as the user (press, speak, release, settle) and read the result from the focused text
 * field, which applies the paste and Delete keys the controller posts by editing its own value and
 * selection.
 */
#include "DorvikTests/Desktop/DictationDesktop.hpp"

#include <fstream>
#include <stdexcept>
#include <thread>

#include "Platform/NeuralRuntime/ModelManifest.hpp"
#include "Support/WavFile.hpp"

namespace dictationtest {

using dorvik::CatalogModel;

std::string ScriptedEngine::transcribe(std::span<const float> samples, const std::vector<std::string>& hints) {
  Script script;
  {
    std::lock_guard lock(mutex_);
    lastHints_ = hints;
    // The script is copied under the lock and called outside it, so a long transcription does not
    // block setScript or lastHints on other threads, and a script that calls reply does not
    // deadlock.
    script = script_;
  }
  // calls_ is atomic, so it is counted outside the lock.
  ++calls_;
  return script(samples);
}

void ScriptedEngine::setScript(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void ScriptedEngine::reply(std::string text) {
  // The text is captured by value, so every later transcription returns exactly this text,
  // whatever the samples.
  setScript([text = std::move(text)](std::span<const float>) { return text; });
}

std::vector<std::string> ScriptedEngine::lastHints() const {
  std::lock_guard lock(mutex_);
  return lastHints_;
}

void FakeGenerator::load() {
  // Like the llama generator: a stop asked for before the load makes the load fail.
  if (stopRequested_) throw std::runtime_error("stopped");
  ++loads;
  resident_ = true;
}

std::string FakeGenerator::generate(const std::vector<dorvik::PromptSegment>&, int) {
  // Each generate clears a pending stop, so only a stop with no generate after it makes the next
  // load throw.
  stopRequested_ = false;
  return reply;
}

std::shared_ptr<dorvik::SpeechEngine> FakeEngineFactory::whisper(const std::filesystem::path& file,
                                                                 const std::string& language) {
  // Only the file name is recorded, not the whole path.
  return make({"whisper", file.filename().string(), language});
}

std::shared_ptr<dorvik::SpeechEngine> FakeEngineFactory::parakeet(const std::string& modelID,
                                                                  const std::filesystem::path&,
                                                                  const std::optional<std::string>& language) {
  // An absent language is recorded as an empty string.
  return make({"parakeet", modelID, language.value_or("")});
}

std::shared_ptr<dorvik::SpeechEngine> FakeEngineFactory::make(Request request) {
  std::lock_guard lock(mutex_);
  // The request is logged before the failure check, so loads that fail still show up in
  // requests().
  requests_.push_back(request);
  if (failing_) throw std::runtime_error("cannot load");
  auto engine = std::make_shared<ScriptedEngine>(request.model);
  // A factory-wide script, when one is set, replaces the engine's default "hello world" script.
  if (script_) engine->setScript(*script_);
  engines_.push_back(engine);
  return engine;
}

std::shared_ptr<dorvik::LocalTextGenerator> FakeEngineFactory::localGenerator(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  generators_.push_back(std::make_shared<FakeGenerator>(file));
  return generators_.back();
}

std::vector<FakeEngineFactory::Request> FakeEngineFactory::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::shared_ptr<ScriptedEngine>> FakeEngineFactory::engines() const {
  std::lock_guard lock(mutex_);
  return engines_;
}

std::vector<std::shared_ptr<FakeGenerator>> FakeEngineFactory::generators() const {
  std::lock_guard lock(mutex_);
  return generators_;
}

void FakeEngineFactory::setScript(ScriptedEngine::Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

DictationDesktop::DictationDesktop(dorvik::EngineFactory* engines, bool backgroundThreads)
    : threads(backgroundThreads ? std::make_unique<platform::ThreadWorkQueue>() : nullptr),
      verifier([this](const std::filesystem::path& file) {
        ++hashes_;
        std::lock_guard lock(digestsMutex_);
        const auto found = digests_.find(file);
        return found == digests_.end() ? std::string(64, '0') : found->second;
      }),
      engines_(engines) {
  store = std::make_unique<dorvik::PreferencesStore>(defaults, folder.path() / "vocabulary.txt");
  microphone = audio.addDevice({"desk-mic", "Desk Mic", 1, 16000});
  audio.setDefaultInput(microphone);
  // The store's microphone list is filled by hand to match the one device, because no watcher
  // refreshes it here.
  store->setInputDevices({{"desk-mic", "Desk Mic"}});
  // The platform recogniser has nothing installed: Whisper serves unless a test says otherwise.
  // Live text is off, so that an engine sees only final transcriptions unless a test wants more.
  setPreferences([](dorvik::Preferences& p) {
    p.engine = dorvik::EnginePreference::whisper;
    p.liveText = false;
  });
  // Keys the controller posts reach the focused field through receiveKey; this is how pastes and
  // deletes change fieldText().
  keys.setOnPost([this](const platform::KeyChord& chord) { receiveKey(chord); });
  accessibility.launchApplication(editorPid, std::string(editorID));
  field = makeField("");
  focus(field);

  // The controller is made last, once the store, device, focus and services are ready, and it is
  // not started here; startAndSettle starts it.
  controller = std::make_shared<dorvik::DictationController>(*store, services());
  controller->onStatus = [this](const dorvik::AppStatus& status) { statuses.push_back(status); };
  controller->onPermissionsNeeded = [this] { ++permissionRequests; };
  controller->onEngineChange = [this](const std::optional<dorvik::EngineChoice>& choice,
                                      const std::optional<std::string>& language) {
    engineChanges.push_back({choice, language});
  };
}

// Background work goes to the thread queue when background threads were asked for, and otherwise
// to the manual queue that settle drains; engines fall back to the fake factory when none was
// given.
dorvik::DictationServices DictationDesktop::services() {
  return {.mainLoop = loop,
          .background = threads ? static_cast<platform::WorkQueue&>(*threads) : work,
          .defaults = defaults,
          .hotkeys = hotkeys,
          .audio = audio,
          .soundOutput = sounds,
          .accessibility = accessibility,
          .keys = keys,
          .pasteboard = pasteboard,
          .livePanel = panel,
          .locale = locale,
          .recognizer = recognizer,
          .languageModel = languageModel,
          .engines = engines_ ? *engines_ : fakeEngines,
          .verifier = verifier,
          .models = dorvik::ModelStore{folder.path() / "Models"},
          .bundle = platform::Bundle(folder.path() / "Bundle"),
          .physicalMemory = physicalMemory};
}

DictationDesktop::~DictationDesktop() {
  controller.reset();
  // Background work still waiting holds the controller only weakly; let it end.
  threads.reset();
  // A last settle runs main-loop and manual-queue work that is still posted, so those closures
  // finish before the members they use are destroyed.
  settle();
}

void DictationDesktop::setPreferences(const std::function<void(dorvik::Preferences&)>& edit) {
  store->savePreferences(edit);
}

// Files and manifests; installBuiltElsewhere writes the files alone.
void DictationDesktop::install(const CatalogModel& entry, bool tampered) {
  writeFiles(entry, tampered);
  describeBundles(entry, folder.path() / "Models" / entry.folder);
}

void DictationDesktop::installBuiltElsewhere(const CatalogModel& entry) { writeFiles(entry, false); }

void DictationDesktop::describeBundles(const CatalogModel& entry, const std::filesystem::path& folder) {
  platform::ModelManifest manifest;
  manifest.backend = "function";
  for (const auto& file : entry.files) {
    // The first path component names the bundle: for "Encoder.mlmodelc/weights/weight.bin" it is
    // "Encoder.mlmodelc", so a bundle with several files gets its manifest written once per file.
    const std::filesystem::path bundle = *std::filesystem::path(file.path).begin();
    if (bundle.extension() == ".mlmodelc") manifest.write(folder / bundle);
  }
}

void DictationDesktop::writeFiles(const CatalogModel& entry, bool tampered) {
  const auto root = folder.path() / "Models" / entry.folder;
  for (const auto& file : entry.files) {
    const auto path = root / file.path;
    std::filesystem::create_directories(path.parent_path());
    // Creating an empty file and then resizing it gives the catalogue's byte count without writing
    // that many bytes.
    std::ofstream(path).close();
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(file.bytes));  // sparse
    std::lock_guard lock(digestsMutex_);
    // For a tampered entry the verifier answers 64 'f' characters instead of the catalogue's
    // digest.
    digests_[path] = tampered ? std::string(64, 'f') : file.sha256;
  }
}

void DictationDesktop::bundleWhisper(const std::string& fileName, const std::string& contents) {
  testsupport::writeFile(folder.path() / "Bundle" / "models" / fileName, contents);
}

void DictationDesktop::settle() {
  for (;;) {
    // Repeats because work on one queue can post to the other; it stops at the first round in
    // which neither ran anything, and it does not wait for work running on background threads.
    const std::size_t ran = loop.runPending() + work.runAll();
    if (ran == 0) return;
  }
}

// Unlike settle it does not stop when the queues are empty, since background threads may still
// post; it checks the condition after each round, sleeps 2 ms of real time between rounds and
// gives up once the deadline has passed.
bool DictationDesktop::settleUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    loop.runPending();
    work.runAll();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void DictationDesktop::startAndSettle() {
  controller->start();
  settle();
}

platform::KeyChord DictationDesktop::chord() const {
  const auto hotkey = store->preferences().effectiveHotkey();
  return {hotkey.keyCode, hotkey.modifiers};
}

void DictationDesktop::speak(double seconds) {
  // 16000 samples per second to match the 16 kHz microphone: 0.5 s gives 8000 samples, and any
  // fractional sample is dropped.
  const auto samples = testsupport::speechLike(static_cast<std::size_t>(seconds * 16000));
  audio.capture(microphone, samples);
}

void DictationDesktop::silence(double seconds) {
  const std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), 0.0f);
  audio.capture(microphone, samples);
}

void DictationDesktop::dictate(double seconds) {
  press();
  speak(seconds);
  // The clock moves on by the spoken length before the release, so the controller sees the hotkey
  // held for that long.
  advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)));
  release();
  settle();
}

void DictationDesktop::say(const std::string& said) {
  // Scripts the most recent engine before dictating; if no engine has been made yet, nothing is
  // scripted.
  engineSays(said);
  dictate();
  advance(std::chrono::seconds(1));
  settle();
}

void DictationDesktop::engineSays(const std::string& text) {
  const auto engines = fakeEngines.engines();
  if (!engines.empty()) engines.back()->reply(text);
}

std::string DictationDesktop::text(const platform::InMemoryElement& element) {
  const auto value = element.attributeValue("AXValue");
  // A missing attribute, or one that is not a string, reads as empty text.
  const auto* text = value ? std::get_if<std::string>(&value.value()) : nullptr;
  return text ? *text : std::string();
}

std::optional<platform::AXRange> DictationDesktop::selection(const platform::InMemoryElement& element) {
  const auto value = element.attributeValue("AXSelectedTextRange");
  const auto* range = value ? std::get_if<platform::AXRange>(&value.value()) : nullptr;
  return range ? std::optional(*range) : std::nullopt;
}

void DictationDesktop::receiveKey(const platform::KeyChord& chord) {
  // The key goes to the element with system-wide focus; a focus that is not an in-memory element
  // is ignored.
  const auto focused = accessibility.systemWide().attributeValue("AXFocusedUIElement");
  const auto* ref = focused ? std::get_if<platform::AXElementRef>(&focused.value()) : nullptr;
  const auto element = ref ? std::dynamic_pointer_cast<platform::InMemoryElement>(*ref) : nullptr;
  if (!element) return;
  std::string typed;
  // Key code 9 with command is the paste chord: the text typed is the first pasteboard item's
  // plain text, and an empty pasteboard does nothing.
  if (chord == platform::KeyChord{9, platform::KeyModifier::command}) {
    const auto items = pasteboard.items();
    if (!items || items->empty()) return;
    typed = items->front().data(platform::PasteboardType::plainText).value_or("");
  } else if (chord != platform::KeyChord{51, 0}) {
    return;
  }
  std::string value = text(*element);
  // With no selection the caret counts as being at the end: value "abc" gives range {3, 0}, an
  // insertion after the text.
  const auto range = selection(*element).value_or(platform::AXRange{static_cast<std::int64_t>(value.size()), 0});
  value.replace(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length), typed);
  element->set("AXValue", value);
  // The caret moves to the end of the inserted text: pasting "hi" over range {2, 3} leaves the
  // caret at 4 with nothing selected.
  element->set("AXSelectedTextRange", platform::AXRange{range.location + static_cast<std::int64_t>(typed.size()), 0});
}

std::shared_ptr<platform::InMemoryElement> DictationDesktop::makeField(const std::string& text, std::int32_t pid) {
  const auto length = static_cast<std::int64_t>(text.size());  // ASCII in these tests
  // The new field's caret starts after its text, at {length, 0}.
  return accessibility.makeTextField(pid, text, platform::AXRange{length, 0});
}

}  // namespace dictationtest
