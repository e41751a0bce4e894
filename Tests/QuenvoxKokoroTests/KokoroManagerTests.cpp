// The manager end to end over the local hub: first use on an empty cache, voices, the phoneme
// entry points, WAV bytes, the system-version warning and cleanup.

#include <gtest/gtest.h>

#include <cstring>

#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovManager.hpp"
#include "Support/Kokoro/KokoroFixtures.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"

namespace {

using namespace quenvox;
using kokorotests::KokoroHub;
using testsupport::LocalHttpServer;
namespace fs = std::filesystem;

// The manager must log this exact text at warning level, because the test compares whole messages;
// any change to the wording in the manager has to be copied here.
constexpr const char* managerBnnsWarning =
    "This OS build has a known Apple BNNS bug that can intermittently crash Kokoro synthesis (EXC_BAD_ACCESS in "
    "libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on iOS the 26.6 line still crashes.";

// Copies four bytes at offset into a uint32 in host byte order, so it reads the WAV's
// little-endian fields correctly only on a little-endian host. The caller must keep offset + 4
// within bytes. For example, C0 5D 00 00 at offset 24 reads as 24000.
std::uint32_t managerLittleEndian32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// Routes one voice file on the hub to a pack built from seed; later checks compare samples with
// voicePackValue under the same seed to prove that this voice was used.
void managerServeVoice(KokoroHub& hub, const std::string& path, float seed) {
  hub.hub.server.route(quenvoxtests::FakeHub::resolvePath(KokoroHub::repository, path),
                       [seed](const LocalHttpServer::Request&) {
                         return LocalHttpServer::Response::text(200, kokorotests::voicePackBytes(seed));
                       });
}

// Returns the kind of the ZoruviVovError that call throws. If nothing is thrown it returns
// audioConversionFailed, which no caller expects, so the caller's EXPECT_EQ fails instead of
// reading an empty optional.
ZoruviVovError::Kind managerErrorKind(const std::function<void()>& call) {
  const auto error = testsupport::expectError<ZoruviVovError>(call);
  return error ? error->kind() : ZoruviVovError::Kind::audioConversionFailed;
}

TEST(KokoroManagerTest, ANewUserSpeaksAPhonemeStringToAWavFileAndASecondRunFetchesNothing) {
  KokoroHub hub;
  testsupport::TemporaryDirectory home;
  // HOME points at a fresh temporary folder, so a manager given no models directory builds its
  // cache under HOME/.cache/quenvox, which is where the checks below look.
  testsupport::ScopedEnvironment homeVariable("HOME", home.path().string());
  const auto wav = home.path() / "speech.wav";
  const auto englishModel = std::make_shared<kokorotests::EnglishModelDouble>();
  {
    // This manager lives in its own scope, so it is destroyed before the request count and the
    // cache are inspected.
    ZoruviVovManager manager(ZoruviVovVariant::english, std::nullopt, std::nullopt, std::nullopt, nullptr, englishModel);
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    const auto bytes = manager.synthesizeFromPhonemes("hˈəɹ", std::string("af_heart"));
    testsupport::writeFile(wav, std::string(bytes.begin(), bytes.end()));
  }
  // The count after the first run; the second manager must leave it unchanged, showing that
  // everything came from the cache.
  const auto requests = hub.hub.server.requests().size();
  EXPECT_GT(requests, 0u);
  EXPECT_TRUE(fs::exists(home.path() / ".cache/quenvox/Models/kokoro-82m-coreml/ANE/af_heart.bin"));
  // The English preload: the neural model's files fetched and loaded, the lexicon fetched.
  EXPECT_TRUE(fs::exists(home.path() / ".cache/quenvox/Models/kokoro/G2PDecoder.mlmodelc/coremldata.bin"));
  EXPECT_TRUE(fs::exists(home.path() / ".cache/quenvox/Models/kokoro/us_lexicon_cache.json"));
  // The double is shared with the second manager, so this count covers the first manager alone.
  EXPECT_EQ(englishModel->loads(), 1);

  const auto text = testsupport::readFile(wav);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // The fixed offsets read below all fall inside the 44-byte header, so the assertion guards them.
  ASSERT_GE(bytes.size(), 44u);
  EXPECT_EQ(text.substr(0, 4), "RIFF");
  EXPECT_EQ(text.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(bytes[22], 1);                               // mono
  EXPECT_EQ(managerLittleEndian32(bytes, 24), 24000u);   // sample rate
  EXPECT_EQ(bytes[34], 16);                              // bits per sample
  // The data chunk size at offset 40 must equal every byte after the header.
  EXPECT_EQ(managerLittleEndian32(bytes, 40), bytes.size() - 44);
  // The leading 2 is bytes per 16-bit sample, so 14400 data bytes hold 7200 samples.
  EXPECT_EQ(bytes.size() - 44, 2u * 6 * 2 * 600);       // six ids, two frames each, 600 samples a frame

  ZoruviVovManager again(ZoruviVovVariant::english, std::nullopt, std::nullopt, std::nullopt, nullptr, englishModel);
  again.initialize();
  // Called without a voice, so the default voice has to come from the cache as well.
  again.synthesizeFromPhonemes("hˈəɹ");
  EXPECT_EQ(hub.hub.server.requests().size(), requests);
}

TEST(KokoroManagerTest, VoicesComeFromTheCallTheDefaultOrThePreloadSet) {
  KokoroHub hub;
  // The Japanese default voice is known from the variant alone, with no initialize.
  ZoruviVovManager japanese(ZoruviVovVariant::japanese, std::nullopt, hub.models.path());
  EXPECT_EQ(japanese.defaultVoice(), "jf_alpha");

  ZoruviVovManager manager(ZoruviVovVariant::english, std::nullopt, hub.models.path(), std::nullopt, nullptr,
                           std::make_shared<kokorotests::EnglishModelDouble>());
  // An empty preload set asks for no extra voice, so af_bella has had no request yet.
  manager.initialize(std::set<std::string>{});
  EXPECT_EQ(hub.hub.server.requests(quenvoxtests::FakeHub::resolvePath(KokoroHub::repository, "ANE/af_bella.bin")).size(),
            0u);
  managerServeVoice(hub, "ANE/af_bella.bin", 10);
  // Once the route exists, preloading af_bella makes exactly one request.
  manager.initialize(std::set<std::string>{"af_bella"});
  EXPECT_EQ(hub.hub.server.requests(quenvoxtests::FakeHub::resolvePath(KokoroHub::repository, "ANE/af_bella.bin")).size(),
            1u);

  // The voice decides the style row: "a?b" keeps two ids but counts three scalars, so row 2.
  const auto result = manager.synthesizeFromPhonemesDetailed("a?b", std::string("af_bella"));
  // The padding id 0 wraps the two kept ids, so four ids in all.
  EXPECT_EQ(result.inputIds, (std::vector<std::int32_t>{0, 1, 2, 0}));
  // Seed 10 matches the served af_bella pack, row 2 follows from the three scalars, and the column
  // is 0.
  EXPECT_EQ(result.samples.front(), kokorotests::voicePackValue(10, 2, 0));
  EXPECT_EQ(result.phonemes, "a?b");
  // Phoneme entry points skip text normalization, so no normalized text is reported.
  EXPECT_EQ(result.normalizedText, std::nullopt);

  manager.setDefaultVoice("xx_nobody");  // accepted here, refused by the store when used
  EXPECT_EQ(manager.defaultVoice(), "xx_nobody");
  // Without a voice argument the default is used, so the unknown name surfaces only now, as
  // voiceNotFound.
  EXPECT_EQ(managerErrorKind([&] { manager.synthesizeFromPhonemes("ab"); }), ZoruviVovError::Kind::voiceNotFound);
}

TEST(KokoroManagerTest, TooLongPhonemeStringsFailAfterTheVoiceIsFetched) {
  KokoroHub hub;
  ZoruviVovManager manager(ZoruviVovVariant::english, std::nullopt, hub.models.path(), std::nullopt, nullptr,
                           std::make_shared<kokorotests::EnglishModelDouble>());
  // The voice route exists before synthesis; the request count below shows the voice is fetched
  // before the length check rejects the input.
  managerServeVoice(hub, "ANE/af_sky.bin", 1);
  const auto error =
      testsupport::expectError<ZoruviVovError>([&] { manager.synthesizeFromPhonemes(std::string(511, 'a'), std::string("af_sky")); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ZoruviVovError::Kind::phonemeSequenceTooLong);
  EXPECT_EQ(error->have(), 511);
  EXPECT_EQ(hub.hub.server.requests(quenvoxtests::FakeHub::resolvePath(KokoroHub::repository, "ANE/af_sky.bin")).size(),
            1u);
  // 510 phonemes plus the two padding ids make 512 encoder tokens, the largest accepted; 511
  // phonemes fail above.
  EXPECT_EQ(manager.synthesizeFromPhonemesDetailed(std::string(510, 'a'), std::string("af_sky")).encoderTokens, 512);
}

TEST(KokoroManagerTest, WarnsOnSystemsWithTheKnownBnnsFault) {
  KokoroHub hub;
  ZoruviVovManager manager(ZoruviVovVariant::english, std::nullopt, hub.models.path(), std::nullopt, nullptr,
                           std::make_shared<kokorotests::EnglishModelDouble>());
  // Each pair is a system version and the expected number of warnings: 26.4.1 and 26.5.0 warn
  // once, while 26.6.0, 27.0.0 and 25.4.0 do not warn.
  const std::pair<platform::OperatingSystemVersion, std::size_t> versions[] = {
      {{26, 4, 1}, 1}, {{26, 5, 0}, 1}, {{26, 6, 0}, 0}, {{27, 0, 0}, 0}, {{25, 4, 0}, 0}};
  for (const auto& [version, warnings] : versions) {
    // A fresh capture and version override each iteration count one initialize alone; the same
    // manager warns again on each affected call.
    testsupport::ScopedLogCapture log;
    kokorotests::ScopedSystemVersion system(version);
    manager.initialize();
    EXPECT_EQ(log->messages("ZoruviVovManager", AppLogger::Level::warning),
              std::vector<std::string>(warnings, managerBnnsWarning))
        << version.majorVersion << "." << version.minorVersion;
  }
}

TEST(KokoroManagerTest, CleanupReleasesEverythingAndTheNextSynthesisLoadsAgain) {
  KokoroHub hub;
  // The store is built for English with cpuOnly units, and the check at the end shows the units
  // survive cleanup.
  auto store = std::make_shared<ZoruviVovModelStore>(hub.models.path(), ZoruviVovComputeUnits::cpuOnly,
                                                     ZoruviVovVariant::english);
  // A store made for another variant is taken as it is.
  ZoruviVovManager manager(ZoruviVovVariant::spanish, std::string("af_heart"), std::nullopt, std::nullopt, store);
  // The manager keeps the very store it was given.
  EXPECT_EQ(manager.store(), store);
  // Construction loads nothing; the first synthesis loads.
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_FALSE(manager.synthesizeFromPhonemes("ab").empty());  // loads lazily
  EXPECT_TRUE(manager.isAvailable());
  // Cleanup releases the store's models and vocabulary, which is why vocab reads back null.
  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(store->vocab(), nullptr);
  EXPECT_FALSE(manager.synthesizeFromPhonemes("ab").empty());
  EXPECT_TRUE(manager.isAvailable());
  // The reload keeps the store's cpuOnly units, shown here on the noise stage.
  EXPECT_EQ(store->model(ZoruviVovStage::noise)->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
}

}  // namespace
