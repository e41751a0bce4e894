/*
 * Exercises PocketTtsManager against model doubles written into a temporary cache, so the tests
 * need neither real models nor the network. ManagerPack writes an English pack and a Mimi encoder
 * double first, and only then creates a manager over that cache with "alba" as its voice. The
 * tests check that the synthesis entry points refuse to run before initialize() and again after
 * cleanup(). They also check that a failed write keeps the previous output file, that cloning
 * needs no initialize(), and that another thread can drain a session's frames while sentences are
 * enqueued. packScript() is shared fixture state that the tests change to script the
 * end-of-sequence logit.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "QuenvoxPocketTTSTests/PocketTtsFixtures.hpp"
#include "Quenvox/Shared/AudioWAV.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsManager.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quenvox::pockettts;
using namespace pockettts_fixtures;

// A manager over an English pack already in its cache.
struct ManagerPack {
  testsupport::TemporaryDirectory cache;
  std::unique_ptr<PocketTtsManager> manager;

  // The pack goes under languageRoot and the encoder double under repositoryFolder, both in the
  // same cache.path() the manager is later given.
  ManagerPack() {
    const auto root = PocketTtsResourceDownloader::languageRoot(PocketTtsLanguage::english, cache.path());
    writeModelDoubles(root);
    writeConstants(root, {.embedRows = 400});
    writeEncoderDouble(PocketTtsResourceDownloader::repositoryFolder(cache.path()), "mimi_encoderv2.mlmodelc");
    manager = std::make_unique<PocketTtsManager>("alba", PocketTtsLanguage::english, cache.path());
  }
};

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, because
// the iterator starts at end.
std::string managerFileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PocketTtsManager, SpeaksOnlyWhileInitialized) {
  ManagerPack pack;
  auto& manager = *pack.manager;
  // Covers every synthesis entry point plus both session factories; each must throw the same "not
  // initialized" error before initialize().
  const std::vector<std::function<void()>> operations{
      [&] { manager.synthesize("Hello."); },
      [&] { manager.synthesizeDetailed("Hello."); },
      [&] { manager.synthesizeStreaming("Hello."); },
      [&] { manager.makeSession(); },
      [&] { manager.makeSession(PocketTtsVoiceData{}); },
  };
  for (const auto& operation : operations) EXPECT_EQ(pocketErrorText(operation), "PocketTTS model not initialized");
  // Cloning availability also follows initialization, even though cloneVoice itself works without
  // it (see ClonesVoicesWithoutInitializing).
  EXPECT_FALSE(manager.isVoiceCloningAvailable());
  manager.initialize();
  EXPECT_TRUE(manager.isAvailable());
  EXPECT_TRUE(manager.isVoiceCloningAvailable());
  EXPECT_FALSE(manager.synthesize("Hello there.").empty());
  // After cleanup() the manager is uninitialized again; only the first operation is rechecked.
  manager.cleanup();
  EXPECT_EQ(pocketErrorText(operations[0]), "PocketTTS model not initialized");
  manager.initialize();
  // No seed: two runs draw different noise.
  packScript().eosLogit = [](std::int64_t) { return 0.0f; };
  EXPECT_NE(manager.synthesizeDetailed("Hello there.").samples, manager.synthesizeDetailed("Hello there.").samples);
  // The default voice now names a voice that is not cached, so a plain synthesize has to fetch it.
  manager.setDefaultVoice("nobody");
  {
    // A voice that is not in the cache would be fetched; offline that is refused.
    const testsupport::ScopedSetting offline(quenvox::HFClient::offlineMode, quenvox::HFClient::setOfflineMode, true);
    // The blocked path shows where the voice would be fetched from: the English pack's
    // constants_bin folder.
    EXPECT_EQ(testsupport::expectError<quenvox::DownloadError>([&] { manager.synthesize("Hello there."); },
                                                               &quenvox::DownloadError::localizedDescription),
              "Quenvox offline mode: fetch(v2.1/english/constants_bin/nobody.safetensors) blocked");
  }
  // An explicit voice argument overrides the unreachable default, and offline mode has been
  // restored by this point.
  EXPECT_FALSE(manager.synthesize("Hello there.", "alba").empty());
}

TEST(PocketTtsManager, AFailedSynthesisLeavesTheOldFileInPlace) {
  ManagerPack pack;
  pack.manager->initialize();
  const auto output = pack.cache.path() / "speech.wav";
  testsupport::writeFile(output, "old audio");
  // The last argument, 0, is rejected as maxTokensPerChunk before anything is written, so the
  // existing "old audio" bytes must survive.
  EXPECT_EQ(pocketErrorText([&] { pack.manager->synthesizeToFile("Hello.", output, std::nullopt, 0.7f, true, 0); }),
            "PocketTTS maxTokensPerChunk must be greater than zero");
  EXPECT_EQ(managerFileText(output), "old audio");
  packScript().eosLogit = [](std::int64_t) { return 0.0f; };
  pack.manager->synthesizeToFile("Hello there.", output);
  // A successful call replaces the file with WAV data, whose header starts with "RIFF".
  EXPECT_EQ(managerFileText(output).substr(0, 4), "RIFF");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(pack.cache.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // the cache's folder and the audio, nothing left over
}

TEST(PocketTtsManager, ClonesVoicesWithoutInitializing) {
  ManagerPack pack;
  // The input is 24000 samples of constant audio, which is one second at the 24000 Hz rate used
  // below; cloning gives a promptLength of 13 without initialize().
  const auto voice = pack.manager->cloneVoice(std::vector<float>(24000, 0.5f));
  EXPECT_EQ(voice.promptLength, 13);
  const auto file = pack.cache.path() / "voice.safetensors";
  // Saving and then loading must give back a voice equal to the original.
  pack.manager->saveClonedVoice(voice, file);
  EXPECT_EQ(pack.manager->loadClonedVoice(file), voice);
}

TEST(PocketTtsManager, ANewUserFeedsASessionWhileTheFramesGoToAFile) {
  ManagerPack pack;
  pack.manager->initialize();
  packScript().eosLogit = [](std::int64_t) { return 0.0f; };
  // No voice is given (std::nullopt) and the seed is 42.
  const auto session = pack.manager->makeSession(std::nullopt, 0.7f, 42);
  const auto output = pack.cache.path() / "session.wav";
  std::vector<float> samples;
  std::int64_t lastUtterance = -1;
  // Drains frames() until next() returns empty, which happens once the session is finished; the
  // WAV is written only after the last frame.
  std::thread consumer([&] {
    while (auto frame = session->frames()->next()) {
      samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
      lastUtterance = frame->utteranceIndex.value_or(-1);
    }
    const auto wav = quenvox::AudioWAV::data(samples, 24000, true);
    std::ofstream(output, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                  static_cast<std::streamsize>(wav.size()));
  });
  for (const auto* sentence : {"Good morning.", "The tea is ready.", "See you soon."}) session->enqueue(sentence);
  // finish() ends the frame stream, so the consumer's loop can stop before join().
  session->finish();
  consumer.join();
  // utteranceIndex counts sentences from 0, so the third sentence is 2.
  EXPECT_EQ(lastUtterance, 2);
  EXPECT_EQ(samples.size(), 15u * 1920u);  // five frames for each short sentence
  // 15 frames × 1920 = 28800 samples at 2 bytes each is 57600 bytes, plus a 44-byte header gives
  // 57644.
  EXPECT_EQ(fs::file_size(output), 44u + samples.size() * 2);
}

}  // namespace
