// The English grapheme-to-phoneme model over doubles of its networks: the vocabulary, the
// tensors it feeds, greedy decoding, lazy loading with retries, the "CI" switch and failures.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "G2PModelDoubles.hpp"
#include "Platform/Core/JSONError.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/TTS/G2P/G2PModel.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using Error = G2PModel::G2PModelError;
using Phonemes = std::vector<std::string>;
using testsupport::expectError;

// V = 12: ids 0 to 3 are special, 4 to 11 phonemes.
constexpr std::int64_t englishVocabularySize = 12;
// Keys of several characters or none are dropped, while "é" counts as one grapheme. "007" parses
// as id 7 and "x7" is dropped, so id 7 reads as "b". Ids 0 and 3 have names, but they are never
// output.
const char* const englishVocabulary = R"({
  "grapheme_to_id": {"a": 5, "b": 6, "ab": 9, "": 10, "é": 7},
  "id_to_phoneme": {"4": "p", "5": "æ", "007": "b", "8": "ə", "3": "UNK", "0": "NUL", "x7": "?"}
})";

// A home folder of its own with the model folder below it, and "CI" cleared.
struct EnglishG2PFixture {
  // Members initialise in declaration order, so HOME names the temporary directory and CI is unset
  // before the model folder under that home is computed.
  testsupport::TemporaryDirectory home;
  testsupport::ScopedEnvironment homeGuard{"HOME", home.path().string()};
  testsupport::ScopedEnvironment ciGuard{"CI", std::nullopt};
  fs::path folder = home.path() / ".cache" / "quenvox" / "Models" / "kokoro";
  std::shared_ptr<g2ptest::Recorder> recorder = std::make_shared<g2ptest::Recorder>();

  // The vocabulary and both doubles go into the same folder, and both doubles share the fixture's
  // recorder.
  void writeAll(g2ptest::LastRow lastRow, const std::string& vocabulary = englishVocabulary) {
    testsupport::writeFile(folder / "g2p_vocab.json", vocabulary);
    g2ptest::writeEnglishEncoder(folder, recorder);
    g2ptest::writeEnglishDecoder(folder, recorder, std::move(lastRow));
  }
};

TEST(G2PModel, DecodesAWordGreedily) {
  EnglishG2PFixture f;
  // æ, unk, 0, b, then the end id: unk and 0 never reach the output.
  f.writeAll(g2ptest::scripted({5, 3, 0, 7}, 2, englishVocabularySize));
  // Construction loads nothing; files are read on the first phonemize call.
  G2PModel model;
  // Trace: "aZb" encodes as start 1, a 5, unknown 3 for Z, b 6 and end 2. Decoder steps n = 1 to 5
  // choose 5, 3, 0, 7 and then 2. Ids 3 and 0 are skipped, 5 becomes "æ" and 7 becomes "b".
  EXPECT_EQ(model.phonemize("aZb"), (Phonemes{"æ", "b"}));
  // bos, a, Z unknown, b, eos.
  EXPECT_EQ(f.recorder->encoderIds, (std::vector<std::int32_t>{1, 5, 3, 6, 2}));
  // Four scripted ids plus the end id make five calls; the last call's input is the start id
  // followed by the four generated ids.
  ASSERT_EQ(f.recorder->decoderCalls, 5);
  EXPECT_EQ(f.recorder->decoderIds.back(), (std::vector<std::int32_t>{1, 5, 3, 0, 7}));
  EXPECT_EQ(f.recorder->lastPositions, (std::vector<std::int32_t>{2, 3, 4, 5, 6}));
  // The 5 x 5 mask is flattened row by row: 0 on and below the diagonal, -10000 above it.
  ASSERT_EQ(f.recorder->lastMask.size(), 25u);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) EXPECT_EQ(f.recorder->lastMask[static_cast<std::size_t>(i * 5 + j)], j > i ? -10000.0f : 0.0f);
  }
  // A character of several scalars is one grapheme; the empty word is bos and eos alone.
  f.recorder->decoderCalls = 0;
  // The decomposed form is not the same key as the precomposed "é", so it maps to unknown 3; the
  // script replays from n = 1, giving the same phonemes.
  EXPECT_EQ(model.phonemize("e\xCC\x81"), (Phonemes{"æ", "b"}));
  EXPECT_EQ(f.recorder->encoderIds, (std::vector<std::int32_t>{1, 3, 2}));
  model.phonemize("");
  EXPECT_EQ(f.recorder->encoderIds, (std::vector<std::int32_t>{1, 2}));
}

TEST(G2PModel, GreedyChoiceAndItsLimits) {
  static constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    g2ptest::LastRow lastRow;
    std::optional<Phonemes> expected;
    int decoderCalls;
  } cases[] = {
      {"the first of equal maxima wins, NaN never does",
       [](std::int64_t n) {
         return n == 1 ? std::vector<float>{nan, 0, 0, 0, 3, 3, 0, 0, nan, 0, 0, 0} : g2ptest::oneHot(12, 2);
       },
       Phonemes{"p"}, 2},
      {"an all-NaN row gives id 0, which is never output",
       [](std::int64_t n) { return n == 1 ? std::vector<float>(12, nan) : g2ptest::oneHot(12, 2); }, std::nullopt, 2},
      {"the end id first gives nothing", g2ptest::scripted({}, 2, 12), std::nullopt, 1},
      {"an empty vocabulary row gives id 0", [](std::int64_t) { return std::vector<float>{}; }, std::nullopt, 64},
      {"64 appended ids without the end id, then the tokens so far", g2ptest::scripted({}, 8, 12),
       Phonemes(64, "ə"), 64},
  };
  // Each case gets a fresh fixture and model, so call counts are per case. A row that never yields
  // the end id (2 by default) stops at the 64-call cap. A result without phonemes comes back as
  // nullopt. In the first case, NaN at ids 0 and 8 is skipped, and 4 beats 5 on a tie at 3.
  for (const auto& c : cases) {
    EnglishG2PFixture f;
    f.writeAll(c.lastRow);
    G2PModel model;
    EXPECT_EQ(model.phonemize("ab"), c.expected) << c.name;
    EXPECT_EQ(f.recorder->decoderCalls, c.decoderCalls) << c.name;
  }
}

TEST(G2PModel, VocabularyFile) {
  const auto vocabulary = G2PModel::parseVocabulary(R"({
    "grapheme_to_id": {"a": 1, "ab": 2, "": 3, "e\u0301": 4},
    "id_to_phoneme": {"x7": "x", "007": "seven", "-1": "minus", " 8": "space"},
    "bos_token_id": 10, "eos_token_id": "11", "unk_token_id": 1.5})");
  EXPECT_EQ(vocabulary.graphemeToId, (std::unordered_map<std::string, std::int32_t>{{"a", 1}, {"e\xCC\x81", 4}}));
  EXPECT_EQ(vocabulary.idToPhoneme, (std::unordered_map<std::int64_t, std::string>{{7, "seven"}, {-1, "minus"}}));
  EXPECT_EQ(vocabulary.bosTokenId, 10);
  EXPECT_EQ(vocabulary.eosTokenId, std::nullopt);
  EXPECT_EQ(vocabulary.unkTokenId, std::nullopt);

  const struct {
    const char* json;
    const char* text;
  } refused[] = {
      {"[]", "invalid JSON structure"},
      {R"({"id_to_phoneme": {}})", "invalid JSON structure"},
      {R"({"grapheme_to_id": {"a": "1"}, "id_to_phoneme": {}})", "invalid JSON structure"},
      {R"({"grapheme_to_id": {}, "id_to_phoneme": {"1": 1}})", "invalid JSON structure"},
      {R"({"grapheme_to_id": {}, "id_to_phoneme": []})", "invalid JSON structure"},
      {R"({"grapheme_to_id": {"a": 4294967296}, "id_to_phoneme": {}})", "grapheme id of 'a' does not fit in 32 bits"},
      {R"({"grapheme_to_id": {}, "id_to_phoneme": {}, "eos_token_id": -2147483649})",
       "eos_token_id does not fit in 32 bits"},
  };
  // Structural faults share one message. Values outside int32, such as 4294967296 or one below the
  // int32 minimum, name their field.
  for (const auto& r : refused) {
    EXPECT_EQ(expectError<Error>([&] { G2PModel::parseVocabulary(r.json); }, &Error::text), r.text) << r.json;
  }
  // Malformed JSON surfaces the JSON parser's own error type, not G2PModelError.
  EXPECT_TRUE(expectError<platform::JSONError>([] { G2PModel::parseVocabulary("{"); }));
}

TEST(G2PModel, SpecialIdsFromTheVocabulary) {
  EnglishG2PFixture f;
  // bos 4 and eos 6 are the file's; 2 is an ordinary phoneme then.
  f.writeAll(g2ptest::scripted({2, 5}, 6, englishVocabularySize), R"({
    "grapheme_to_id": {"a": 8}, "id_to_phoneme": {"2": "two", "4": "bos", "5": "five", "6": "eos"},
    "bos_token_id": 4, "eos_token_id": 6, "unk_token_id": 9})");
  G2PModel model;
  EXPECT_EQ(model.phonemize("aq"), (Phonemes{"two", "five"}));
  EXPECT_EQ(f.recorder->encoderIds, (std::vector<std::int32_t>{4, 8, 9, 6}));
}

TEST(G2PModel, LoadingFailuresAndTheCISwitch) {
  EnglishG2PFixture f;
  G2PModel model;
  const std::string vocabularyPath = (f.folder / "g2p_vocab.json").string();
  // With nothing written, the vocabulary is checked first, and the message gives its full path
  // under the temporary home.
  EXPECT_EQ(expectError<Error>([&] { model.phonemize("hi"); }, &Error::localizedDescription),
            "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + vocabularyPath);
  {
    testsupport::ScopedLogCapture log;
    // With CI set, even to an empty value, phonemize logs a warning and returns nullopt instead of
    // throwing.
    f.ciGuard.set("");
    EXPECT_EQ(model.phonemize("hi"), std::nullopt);
    EXPECT_EQ(log->messages("G2PModel", AppLogger::Level::warning),
              std::vector<std::string>{"G2P unavailable in CI, returning nil for word: hi"});
    EXPECT_EQ(log->systemLog().front().subsystem, "com.quenvox.tts");
    f.ciGuard.set(std::nullopt);
  }

  testsupport::writeFile(f.folder / "g2p_vocab.json", englishVocabulary);
  // Loading checks the vocabulary, then the encoder, then the decoder, reporting the first one
  // missing.
  EXPECT_EQ(expectError<Error>([&] { model.ensureModelsAvailable(); }, &Error::text),
            "G2PEncoder.mlmodelc not found at " + (f.folder / "G2PEncoder.mlmodelc").string());
  g2ptest::writeEnglishEncoder(f.folder, f.recorder);
  EXPECT_EQ(expectError<Error>([&] { model.ensureModelsAvailable(); }, &Error::text),
            "G2PDecoder.mlmodelc not found at " + (f.folder / "G2PDecoder.mlmodelc").string());
  // A decoder that fails to load: the runtime's error comes through unchanged.
  testsupport::writeBrokenBundle(f.folder, "G2PDecoder.mlmodelc", testsupport::BundleFault::malformedManifest);
  EXPECT_TRUE(expectError<platform::MLModelError>([&] { model.phonemize("a"); }));

  // The next call loads everything again, the vocabulary included.
  testsupport::writeFile(f.folder / "g2p_vocab.json", R"({"grapheme_to_id": {"a": 11}, "id_to_phoneme": {"8": "ə"}})");
  g2ptest::writeEnglishDecoder(f.folder, f.recorder, g2ptest::scripted({8}, 2, englishVocabularySize));
  // The new id 11 for "a" shows the rewritten vocabulary was read after the earlier failure.
  EXPECT_EQ(model.phonemize("a"), (Phonemes{"ə"}));
  EXPECT_EQ(f.recorder->encoderIds, (std::vector<std::int32_t>{1, 11, 2}));
}

TEST(G2PModel, PredictionFailures) {
  const auto failing = testsupport::InjectedFaults{.predictionFailure = "scripted failure"};
  const struct {
    const char* name;
    bool encoderFails;
    g2ptest::LastRow lastRow;
    testsupport::InjectedFaults decoderFaults;
    Error::Kind kind;
  } cases[] = {
      {"encoder prediction fails", true, g2ptest::scripted({}, 2, 12), {}, Error::Kind::encoderPredictionFailed},
      {"decoder prediction fails", false, g2ptest::scripted({}, 2, 12), failing, Error::Kind::decoderPredictionFailed},
      {"decoder fails after two steps", false, g2ptest::scripted({}, 5, 12),
       testsupport::InjectedFaults{.failAfterPredictions = 2}, Error::Kind::decoderPredictionFailed},
  };
  // A fault injected in either network is wrapped in a G2PModelError whose kind names the failing
  // network. With failAfterPredictions = 2 and a script that never ends, the decoder fails on its
  // third call.
  for (const auto& c : cases) {
    EnglishG2PFixture f;
    testsupport::writeFile(f.folder / "g2p_vocab.json", englishVocabulary);
    g2ptest::writeEnglishEncoder(f.folder, f.recorder, c.encoderFails ? failing : testsupport::InjectedFaults{});
    g2ptest::writeEnglishDecoder(f.folder, f.recorder, c.lastRow, c.decoderFaults);
    G2PModel model;
    EXPECT_EQ(expectError<Error>([&] { model.phonemize("ab"); }, &Error::kind), c.kind) << c.name;
  }
}

TEST(G2PModel, CallsOnOneInstanceRunOneAtATime) {
  EnglishG2PFixture f;
  f.writeAll(g2ptest::scripted({5, 7}, 2, englishVocabularySize));
  G2PModel model;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      if (model.phonemize("ab") == Phonemes{"æ", "b"}) ++answered;
    });
  }
  for (auto& thread : threads) thread.join();
  // All four threads get the right answer, and overlapped stays false, so predictions on one
  // instance never ran at once despite the double's pause.
  EXPECT_EQ(answered, 4);
  EXPECT_FALSE(f.recorder->overlapped);
  // shared() returns the same instance on each call, usable through G2PPhonemizer.
  G2PPhonemizer& phonemizer = G2PModel::shared();
  EXPECT_EQ(&phonemizer, &G2PModel::shared());
}

}  // namespace
}  // namespace quenvox
