// Dictation end to end through the Parakeet engine: the dictation controller picks the
// Parakeet model installed in its store, the application's engine loads the model doubles
// from there with the hub offline, and the words the scripted joint emits arrive in the
// focused field as the transcript pipeline writes them. Background work runs on real threads.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Dorvik/EngineFactory.hpp"
#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikTests/Desktop/DictationDesktop.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelVersion.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"

using dictationtest::DictationDesktop;
using dictationtest::EngineChange;
using dorvik::AppStatus;
using dorvik::EngineChoice;
using dorvik::InsertionMethod;

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t blank = 8192;
// The words the joint emits, at encoder frames 1, 3, 5 and 7 (80 ms each).
const std::vector<std::string> words = {"\u2581please", "\u2581send", "\u2581the", "\u2581report"};
constexpr std::int64_t firstWordId = 100;

// The v3 model doubles in the store's folder of the catalogue entry: installed first as the
// desktop installs any model (so the verifier's hash answers each file's digest), then the
// doubles' bundles (which replace the bundle folders) and vocabulary written, and every
// catalogue file brought to its catalogue size (binary files with zeros, the vocabulary with
// trailing spaces, which JSON ignores).
void installParakeetDoubles(DictationDesktop& desktop, const dorvik::CatalogModel& entry) {
  desktop.install(entry);
  const fs::path folder = desktop.folder.path() / "Models" / entry.folder;
  testsupport::writeParakeetModelSet(
      folder, quenvox::AsrModelVersion::v3, quenvox::ParakeetEncoderPrecision::int8,
      [](std::int64_t frame, std::int64_t lastToken) {
        const std::int64_t word = frame % 2 == 1 ? frame / 2 : -1;
        if (word >= 0 && word < static_cast<std::int64_t>(words.size()) && lastToken != firstWordId + word) {
          return testsupport::JointDecision{.token = firstWordId + word};
        }
        return testsupport::JointDecision{.token = blank};
      });
  std::string vocabulary = "[";
  for (std::int64_t id = 0; id < blank; ++id) {
    const auto word = id - firstWordId;
    const std::string piece = word >= 0 && word < static_cast<std::int64_t>(words.size())
                                  ? words[static_cast<std::size_t>(word)]
                                  : "\u2581t" + std::to_string(id);
    vocabulary += (id ? ",\"" : "\"") + piece + "\"";
  }
  vocabulary += "]";
  for (const auto& file : entry.files) {
    const fs::path path = folder / file.path;
    if (path.filename() == "parakeet_vocab.json") {
      ASSERT_LE(vocabulary.size(), static_cast<std::size_t>(file.bytes));
      std::ofstream(path, std::ios::binary) << vocabulary << std::string(file.bytes - vocabulary.size(), ' ');
    } else {
      fs::create_directories(path.parent_path());
      if (!fs::exists(path)) std::ofstream(path).close();
      ASSERT_LE(fs::file_size(path), static_cast<std::uintmax_t>(file.bytes)) << path;
      fs::resize_file(path, static_cast<std::uintmax_t>(file.bytes));
    }
  }
}

class ParakeetDictationEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installParakeetDoubles(desktop, dorvik::ModelCatalog::parakeetV3());
    desktop.setPreferences([](dorvik::Preferences& p) {
      p.engine = dorvik::EnginePreference::parakeet;
      p.parakeetModel = "parakeet-tdt-0.6b-v3";
    });
    desktop.controller->start();
    ASSERT_TRUE(desktop.settleUntil([&] { return desktop.lastStatus() == AppStatus::idle(); }))
        << "last status: " << (desktop.lastStatus() ? desktop.lastStatus()->title() : "none");
  }

  // Holds the hotkey while the microphone hears `seconds` of speech, then waits for the text.
  void dictate(double seconds) {
    desktop.press();
    desktop.speak(seconds);
    desktop.advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)));
    desktop.release();
    ASSERT_TRUE(desktop.settleUntil([&] {
      return desktop.lastStatus() == AppStatus::inserted(InsertionMethod::accessibility);
    })) << "last status: "
        << (desktop.lastStatus() ? desktop.lastStatus()->title() : "none");
  }


  dorvik::StandardEngineFactory engines;
  DictationDesktop desktop{&engines, /*backgroundThreads=*/true};
};

TEST_F(ParakeetDictationEndToEndTest, TheControllerDictatesThroughTheParakeetEngine) {
  EXPECT_EQ(desktop.engineChanges, (std::vector<EngineChange>{{EngineChoice::parakeet("parakeet-tdt-0.6b-v3"), "en"}}));
  dictate(1.5);
  // The words of the scripted joint: in the history as transcribed, in the field as the
  // transcript pipeline writes them.
  EXPECT_EQ(desktop.fieldText(), "Please send the report");
  EXPECT_EQ(desktop.controller->history().items(), std::vector<std::string>{"please send the report"});
}

}  // namespace
