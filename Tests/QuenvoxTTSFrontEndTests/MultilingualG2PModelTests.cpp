// The multilingual grapheme-to-phoneme model over doubles of its networks: the byte scheme
// behind the language tag, greedy decoding, UTF-8 output, loading and the "CI" switch.

#include <gtest/gtest.h>

#include "G2PModelDoubles.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/TTS/G2P/MultilingualG2PError.hpp"
#include "Quenvox/TTS/G2P/MultilingualG2PModel.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using MError = MultilingualG2PError;
using Symbols = std::vector<std::string>;
using testsupport::expectError;

// Ids of the bytes of a text, as the model writes them.
std::vector<std::int64_t> multilingualIds(std::string_view text) {
  std::vector<std::int64_t> ids;
  // Each byte is read as unsigned before adding 3, so a UTF-8 lead byte such as 0xC3 (195) becomes
  // id 198 instead of a negative value; ids 3 to 258 thus cover bytes 0 to 255.
  for (const char c : text) ids.push_back(static_cast<unsigned char>(c) + 3);
  return ids;
}

// Each test builds its own fixture. HOME points at a fresh temporary folder and CI is unset for
// the fixture's lifetime, so the model looks for its bundles under the folder below and no outer
// setting leaks in.
struct MultilingualG2PFixture {
  testsupport::TemporaryDirectory home;
  testsupport::ScopedEnvironment homeGuard{"HOME", home.path().string()};
  testsupport::ScopedEnvironment ciGuard{"CI", std::nullopt};
  fs::path folder = home.path() / ".cache" / "quenvox" / "Models" / "kokoro";
  // Both bundles share this one recorder, so encoder and decoder calls land in the same record.
  std::shared_ptr<g2ptest::Recorder> recorder = std::make_shared<g2ptest::Recorder>();

  // lastRow scripts what the decoder returns at each step.
  void writeAll(g2ptest::LastRow lastRow) {
    g2ptest::writeMultilingualEncoder(folder, recorder);
    g2ptest::writeMultilingualDecoder(folder, recorder, std::move(lastRow));
  }
};

constexpr std::int64_t multilingualVocabularySize = 384;

TEST(MultilingualG2PModel, ReadsTaggedBytesAndWritesCharacters) {
  MultilingualG2PFixture f;
  // The decoder is scripted to emit the ids of "a b" and then end id 1.
  f.writeAll(g2ptest::scripted(multilingualIds("a b"), 1, multilingualVocabularySize));
  MultilingualG2PModel model;
  EXPECT_EQ(model.phonemize("\xC3\xA9t\xC3\xA9", MultilingualG2PLanguage::french), (Symbols{"a", "b"}));
  // "<fra>: été": twelve bytes, each plus 3, and no end id.
  const std::vector<std::int32_t> expectedIds{'<' + 3, 'f' + 3, 'r' + 3, 'a' + 3, '>' + 3, ':' + 3, ' ' + 3,
                                              0xC3 + 3, 0xA9 + 3, 't' + 3, 0xC3 + 3, 0xA9 + 3};
  EXPECT_EQ(f.recorder->encoderIds, expectedIds);
  // No padding reaches the encoder: both recorded masks are twelve ones, one per id.
  EXPECT_EQ(f.recorder->encoderMask, std::vector<std::int32_t>(12, 1));
  EXPECT_EQ(f.recorder->lastEncoderMask, std::vector<std::int32_t>(12, 1));
  // Four decoder calls: three for the scripted bytes and one that returns the end id.
  ASSERT_EQ(f.recorder->decoderCalls, 4);
  EXPECT_EQ(f.recorder->decoderIds.front(), std::vector<std::int32_t>{0});
  // The decoder gets the whole output so far, starting from id 0, not only the newest id. The
  // space between "a" and "b" splits them into two symbols.
  EXPECT_EQ(f.recorder->decoderIds.back(), (std::vector<std::int32_t>{0, 'a' + 3, ' ' + 3, 'b' + 3}));
}

TEST(MultilingualG2PModel, DecodedIdsToSymbols) {
  const std::vector<std::int64_t> eight(8, '8' + 3);
  // Each case scripts the decoder for the word "w" and gives the expected symbols and the number
  // of decoder steps. That number is one per scripted id plus the step that returns the end id, so
  // {0, 'x'+3, 2, 259, 300} takes 6. The last case instead repeats '8'+3 until the 128-step cap,
  // without an end id.
  const struct {
    const char* name;
    g2ptest::LastRow lastRow;
    std::optional<Symbols> expected;
    int decoderCalls;
  } cases[] = {
      {"the end id first gives nothing", g2ptest::scripted({}, 1, multilingualVocabularySize), std::nullopt, 1},
      {"ids 0, 2 and above 258 give no byte",
       g2ptest::scripted({0, 'x' + 3, 2, 259, 300}, 1, multilingualVocabularySize), Symbols{"x"}, 6},
      {"bytes that are not UTF-8 give nothing", g2ptest::scripted({0xFF + 3, 'a' + 3}, 1, multilingualVocabularySize),
       std::nullopt, 3},
      {"only special ids give nothing", g2ptest::scripted({0, 2}, 1, multilingualVocabularySize), std::nullopt, 3},
      {"only spaces and tabs give an empty list",
       g2ptest::scripted(multilingualIds(" \t "), 1, multilingualVocabularySize), Symbols{}, 4},
      {"a line break is kept, a character of several scalars is one symbol",
       g2ptest::scripted(multilingualIds("e\xCC\x81\n"), 1, multilingualVocabularySize),
       Symbols{"e\xCC\x81", "\n"}, 5},
      {"128 steps without the end id, then the bytes so far",
       g2ptest::scripted({}, '8' + 3, multilingualVocabularySize), Symbols(128, "8"), 128},
  };
  for (const auto& c : cases) {
    MultilingualG2PFixture f;
    f.writeAll(c.lastRow);
    // A fresh model per case, since the fixture writes new bundles each time and the model loads
    // on first use.
    MultilingualG2PModel model;
    EXPECT_EQ(model.phonemize("w", MultilingualG2PLanguage::italian), c.expected) << c.name;
    EXPECT_EQ(f.recorder->decoderCalls, c.decoderCalls) << c.name;
  }
}

TEST(MultilingualG2PModel, LoadingFailuresRetriesAndTheCISwitch) {
  MultilingualG2PFixture f;
  MultilingualG2PModel model;
  // Nothing is written yet, so loading fails on the encoder first, and the message gives its full
  // expected path.
  EXPECT_EQ(expectError<MError>([&] { model.phonemize("a", MultilingualG2PLanguage::spanish); },
                                &MError::localizedDescription),
            "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " +
                (f.folder / "MultilingualG2PEncoder.mlmodelc").string());
  {
    testsupport::ScopedLogCapture log;
    // With CI set, the same missing models give no result and a warning naming the word, instead
    // of a throw.
    f.ciGuard.set("true");
    EXPECT_EQ(model.phonemize("casa", MultilingualG2PLanguage::spanish), std::nullopt);
    EXPECT_EQ(log->messages("MultilingualG2PModel", AppLogger::Level::warning),
              std::vector<std::string>{"Multilingual G2P unavailable in CI, returning nil for word: casa"});
    // CI is unset again before the calls below, which must throw.
    f.ciGuard.set(std::nullopt);
  }
  g2ptest::writeMultilingualEncoder(f.folder, f.recorder);
  // ensureModelsAvailable loads without phonemizing. Now that the encoder exists, the decoder is
  // the next missing file. text() holds the message without the "Failed to load" prefix that
  // localizedDescription adds.
  EXPECT_EQ(expectError<MError>([&] { model.ensureModelsAvailable(); }, &MError::text),
            "MultilingualG2PDecoder.mlmodelc not found at " + (f.folder / "MultilingualG2PDecoder.mlmodelc").string());
  testsupport::writeBrokenBundle(f.folder, "MultilingualG2PDecoder.mlmodelc", testsupport::BundleFault::unknownBackend);
  // A bundle the runtime cannot load surfaces as the runtime's own MLModelError, not wrapped in
  // MultilingualG2PError.
  EXPECT_TRUE(expectError<platform::MLModelError>([&] { model.ensureModelsAvailable(); }));

  g2ptest::writeMultilingualDecoder(f.folder, f.recorder, g2ptest::scripted(multilingualIds("k"), 1, multilingualVocabularySize));
  testsupport::ScopedLogCapture log;
  // After all the earlier failures, the same model instance loads both bundles on this call and
  // logs one info line.
  EXPECT_EQ(model.phonemize("c", MultilingualG2PLanguage::spanish), (Symbols{"k"}));
  EXPECT_EQ(log->messages("MultilingualG2PModel", AppLogger::Level::info),
            std::vector<std::string>{"Loaded multilingual G2P CoreML models from " + f.folder.string()});
}

TEST(MultilingualG2PModel, PredictionFailures) {
  // The prediction failure is injected into one bundle at a time, and the error kind tells which
  // of the two networks failed.
  const auto failing = testsupport::InjectedFaults{.predictionFailure = "scripted failure"};
  for (const bool encoderFails : {true, false}) {
    MultilingualG2PFixture f;
    g2ptest::writeMultilingualEncoder(f.folder, f.recorder, encoderFails ? failing : testsupport::InjectedFaults{});
    g2ptest::writeMultilingualDecoder(f.folder, f.recorder, g2ptest::scripted({}, 1, multilingualVocabularySize),
                                      encoderFails ? testsupport::InjectedFaults{} : failing);
    MultilingualG2PModel model;
    EXPECT_EQ(expectError<MError>([&] { model.phonemize("a", MultilingualG2PLanguage::hindi); }, &MError::kind),
              encoderFails ? MError::Kind::encoderPredictionFailed : MError::Kind::decoderPredictionFailed);
  }
}

// The families hold the model through its interface; a double stands in for it in their tests.
TEST(MultilingualG2PModel, ReachedThroughItsInterface) {
  // A stub held through MultilingualG2PPhonemizer; it returns the word as a single symbol.
  struct FixedPhonemizer : MultilingualG2PPhonemizer {
    void ensureModelsAvailable() override {}
    std::optional<std::vector<std::string>> phonemize(const std::string& word, MultilingualG2PLanguage) override {
      return std::vector<std::string>{word};
    }
  } fixed;
  // shared() yields a MultilingualG2PModel, which is usable wherever a MultilingualG2PPhonemizer
  // pointer is expected.
  MultilingualG2PPhonemizer* phonemizers[] = {&fixed, &MultilingualG2PModel::shared()};
  EXPECT_EQ(phonemizers[0]->phonemize("x", MultilingualG2PLanguage::french), (Symbols{"x"}));
  // A second call to shared() gives the same address as the first.
  EXPECT_EQ(phonemizers[1], &MultilingualG2PModel::shared());
}

}  // namespace
}  // namespace quenvox
