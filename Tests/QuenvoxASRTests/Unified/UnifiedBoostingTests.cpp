// Vocabulary boosting in the unified engines, over the unified doubles (which emit a
// scripted misspelling of what was said) and the CTC doubles (which hear what the audio says,
// letter by letter): the streaming engine rescores closed segments while the stream goes on,
// the offline engine the whole merged transcript.

#include <gtest/gtest.h>

#include <map>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Quenvox/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "QuenvoxASRTests/Unified/UnifiedManagerFixture.hpp"
#include "QuenvoxCustomVocabularyTests/CtcModelDoubles.hpp"
#include "QuenvoxCustomVocabularyTests/RescorerFixtures.hpp"
#include "QuenvoxCustomVocabularyTests/TokenizerFixtures.hpp"
#include "Support/ScopedSetting.hpp"

namespace quenvox {
namespace {

using namespace unifiedtest;
using testsupport::JointDecision;

constexpr UnifiedConfig k2080{.chunkFrames = 13, .rightFrames = 13};
constexpr std::int64_t kChunk = 16640;
constexpr std::int64_t kRate = 16000;

// The engine's pieces: a misspelling of "Okonkwo" and two plain words.
const char* const kVocabulary = R"({"0": "\u2581okon", "1": "\u2581quo", "2": "\u2581said", "3": "\u2581then"})";

// Audio the CTC doubles hear: each word's letters held 0.32 s each from its start time, quiet
// (the blank) elsewhere. A sample of token t holds t + 1.
std::vector<float> spoken(double seconds, const std::vector<std::pair<double, std::string>>& words) {
  std::vector<float> audio(static_cast<std::size_t>(seconds * kRate), 0.0f);
  for (const auto& [start, word] : words) {
    auto at = static_cast<std::size_t>(start * kRate);
    for (const auto token : quenvoxtests::letterCtcTokenizer().encode(word)) {
      for (std::size_t i = 0; i < static_cast<std::size_t>(0.32 * kRate) && at < audio.size(); ++i, ++at) {
        audio[at] = static_cast<float>(token + 1);
      }
    }
  }
  return audio;
}

class UnifiedBoostingTest : public UnifiedFixture {
 protected:
  UnifiedBoostingTest() {
    quenvoxtests::writeTokenizer(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m),
                                 quenvoxtests::letterTokenizer());
  }

  // Streams `audio` chunk by chunk, emitting each word of `tokens` (absolute frame -> id) at
  // its frame; the window plans are worked out as the engine makes them, so that the script
  // knows the absolute frame of a window's local one.
  std::string stream(StreamingUnifiedAsrManager& manager, const std::vector<float>& audio) {
    for (std::size_t sent = 0; sent < audio.size(); sent += kChunk) {
      const std::size_t end = std::min(audio.size(), sent + kChunk);
      manager.appendAudio(buffer(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(sent),
                                                    audio.begin() + static_cast<std::ptrdiff_t>(end))));
      plan(static_cast<std::int64_t>(end), false);
      manager.processBufferedAudio();
    }
    plan(static_cast<std::int64_t>(audio.size()), true);
    return manager.finish();
  }

  std::unique_ptr<StreamingUnifiedAsrManager> engine(bool boosting) {
    const auto folder = modelSet(
        [this](std::int64_t frame, std::int64_t lastToken) {
          const std::size_t window = probe->passes().size() - 1 - firstPass;
          const std::int64_t absolute = planned.at(window).startFrame + frame;
          const auto word = words.find(absolute);
          if (word == words.end() || lastToken == word->second) return JointDecision{.token = blank};
          return JointDecision{.token = word->second};
        },
        {.config = k2080, .hiddenSize = 16});
    testsupport::writeFile(folder / "vocab.json", kVocabulary);
    auto manager = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, k2080, UnifiedEncoderPrecision::int8);
    manager->loadModels(folder);
    if (boosting) boost(*manager);
    return manager;
  }

  // The offline engine says the words at their absolute frames: window k starts at frame
  // 162 k.
  std::unique_ptr<UnifiedAsrManager> offlineEngine() {
    const auto folder = modelSet(
        [this](std::int64_t frame, std::int64_t lastToken) {
          const std::int64_t absolute = static_cast<std::int64_t>(probe->passes().size() - 1) * 162 + frame;
          const auto word = words.find(absolute);
          if (word == words.end() || lastToken == word->second) return JointDecision{.token = blank};
          return JointDecision{.token = word->second};
        },
        {.offline = true, .hiddenSize = 16});
    testsupport::writeFile(folder / "vocab.json", kVocabulary);
    auto manager = std::make_unique<UnifiedAsrManager>(std::nullopt, UnifiedConfig{}, UnifiedEncoderPrecision::int8);
    manager->loadModels(folder);
    return manager;
  }

  template <typename Engine>
  void boost(Engine& manager) {
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {CustomVocabularyTerm({.text = "Okonkwo"})};
    quenvoxtests::CtcModelDouble spec{.vocabularySize = 32, .unlikelyLogit = -20};
    auto doubles = quenvoxtests::loadDoubles(temp.path() / ("ctc" + std::to_string(sets)), spec);
    ctcCalls = doubles.calls;
    manager.configureVocabularyBoosting(std::move(vocabulary), std::move(doubles.models));
  }

  void plan(std::int64_t total, bool isFinal) {
    while (const auto next = windower.nextWindow(total, isFinal)) planned.push_back(*next);
  }
  void restart() {
    windower = UnifiedStreamingWindower{k2080};
    planned.clear();
    firstPass = probe->passes().size();
  }

  testsupport::ScopedEnvironment data{"XDG_DATA_HOME", (temp.path() / "data").string()};
  std::map<std::int64_t, std::int64_t> words;  // absolute frame -> token
  UnifiedStreamingWindower windower{k2080};
  std::vector<UnifiedStreamingWindower::WindowPlan> planned;
  std::size_t firstPass = 0;  // encoder passes of earlier streams
  std::shared_ptr<quenvoxtests::CtcModelCalls> ctcCalls;
};

TEST_F(UnifiedBoostingTest, ClosedSegmentsAreRescoredWhileTheStreamGoesOn) {
  // "Okonkwo said" at 1 s and at 18 s, "then" at 10 s: 23.5 s in all.
  const auto audio = spoken(23.5, {{1.0, "okonkwo"}, {3.6, "said"}, {10.0, "then"}, {18.0, "okonkwo"}, {20.6, "said"}});
  words = {{15, 0}, {30, 1}, {47, 2}, {127, 3}, {227, 0}, {242, 1}, {260, 2}};

  auto plain = engine(false);
  EXPECT_EQ(stream(*plain, audio), "okon quo said then okon quo said");

  restart();
  auto boosted = engine(true);
  std::vector<std::string> partials;
  boosted->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    partials.clear();
    ctcCalls->audioLengths.clear();
    EXPECT_EQ(stream(*boosted, audio), "Okonkwo said then Okonkwo said");
    // Past 15 s of kept audio the words before the last word start were committed, rescored;
    // the audio from 1 s before the word left over was kept for the rest.
    EXPECT_NE(std::find(partials.begin(), partials.end(), "Okonkwo said then"), partials.end());
    // The last segment was rescored over the audio from 1 s before "then" (10.16 s) to the end.
    ASSERT_FALSE(ctcCalls->audioLengths.empty());
    EXPECT_EQ(ctcCalls->audioLengths.back(), 376000 - 146560);
    // The decoder's own timings are kept as decoded.
    const auto timings = boosted->consumeTokenTimings();
    ASSERT_EQ(timings.size(), 7u);
    EXPECT_EQ(timings[0].token, " okon");
    EXPECT_NEAR(timings[4].startTime, 227 * 0.08, 1e-9);
    // A reset keeps the vocabulary: the next stream is boosted from its own start.
    boosted->reset();
    restart();
  }
  EXPECT_TRUE(log->logged("Vocabulary boosting configured with 1 terms"));
}

TEST_F(UnifiedBoostingTest, NothingIsCommittedBeforeFifteenSecondsButFinishCommitsEverything) {
  const auto audio = spoken(14.0, {{1.0, "okonkwo"}, {3.6, "said"}});
  words = {{15, 0}, {30, 1}, {47, 2}};
  auto boosted = engine(true);
  std::vector<std::string> partials;
  boosted->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
  for (std::int64_t sent = 0; sent < static_cast<std::int64_t>(audio.size()); sent += kChunk) {
    const auto end = std::min<std::int64_t>(static_cast<std::int64_t>(audio.size()), sent + kChunk);
    boosted->appendAudio(buffer(std::vector<float>(audio.begin() + sent, audio.begin() + end)));
    plan(end, false);
    boosted->processBufferedAudio();
  }
  EXPECT_EQ(boosted->getPartialTranscript(), "okon quo said");
  EXPECT_TRUE(ctcCalls->audioLengths.empty());  // nothing rescored yet
  plan(static_cast<std::int64_t>(audio.size()), true);
  EXPECT_EQ(boosted->finish(), "Okonkwo said");
  EXPECT_EQ(partials.back(), "Okonkwo said");
}

TEST_F(UnifiedBoostingTest, TheOfflineEngineRescoresTheMergedTranscriptOfItsWindows) {
  // Two windows (0 and 12.96 s): the second "Okonkwo" lies in the second window only.
  const auto audio = spoken(23.5, {{1.0, "okonkwo"}, {3.6, "said"}, {10.0, "then"}, {18.0, "okonkwo"}, {20.6, "said"}});
  words = {{15, 0}, {30, 1}, {47, 2}, {127, 3}, {227, 0}, {242, 1}, {260, 2}};
  auto manager = offlineEngine();
  EXPECT_EQ(manager->transcribe(audio), "okon quo said then okon quo said");

  probe = std::make_shared<testsupport::FrontEndProbe>();
  manager = offlineEngine();
  boost(*manager);
  const auto result = manager->transcribeWithTimings(audio);
  EXPECT_EQ(result.text, "Okonkwo said then Okonkwo said");
  // Over the whole recording (the spotter takes it in pieces of its own), with the decoder's
  // own timings.
  std::int64_t heard = 0;
  for (const auto length : ctcCalls->audioLengths) heard += length;
  EXPECT_GE(heard, 376000);
  ASSERT_EQ(result.tokenTimings.size(), 7u);
  EXPECT_EQ(result.tokenTimings[1].token, " quo");
  EXPECT_NEAR(result.tokenTimings[4].startTime, 227 * 0.08, 1e-9);
}

}  // namespace
}  // namespace quenvox
