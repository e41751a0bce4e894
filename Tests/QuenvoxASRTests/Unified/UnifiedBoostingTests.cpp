// Vocabulary boosting in the unified engines, over the unified doubles (which emit a
// scripted misspelling of what was said) and the CTC doubles (which hear what the audio says,
// letter by letter): the streaming engine rescores closed segments while the stream goes on,
// the offline engine the whole merged transcript. Then over a boosting session that answers
// what the test scripts: how the engines make it and what they do with its answers.

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Quenvox/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "QuenvoxASRTests/Unified/UnifiedManagerFixture.hpp"
#include "QuenvoxCustomVocabularyTests/CtcModelDoubles.hpp"
#include "QuenvoxCustomVocabularyTests/RescorerFixtures.hpp"
#include "QuenvoxCustomVocabularyTests/TokenizerFixtures.hpp"
#include "Support/ScopedSetting.hpp"

namespace quenvox {
namespace unifiedboostingtests {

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

// A boosting session that rescores as the test scripts, and keeps every stretch it was asked
// about. The engines may call it from their own threads.
class ScriptedBoosting final : public VocabularyBoosting {
 public:
  struct Asked {
    std::string text;
    std::vector<TokenTiming> timings;
    std::size_t audioSamples = 0;
  };
  using Script = std::function<std::optional<VocabularyRescorer::RescoreOutput>(const std::string& text)>;

  explicit ScriptedBoosting(Script script) : script_(std::move(script)) {}

  std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text,
                                                           const std::vector<TokenTiming>& tokenTimings,
                                                           const std::vector<float>& audioSamples,
                                                           const platform::CancellationToken&) const override {
    {
      std::lock_guard guard(lock_);
      asked_.push_back({text, tokenTimings, audioSamples.size()});
    }
    return script_(text);
  }
  std::vector<Asked> asked() const {
    std::lock_guard guard(lock_);
    return asked_;
  }

 private:
  Script script_;
  mutable std::mutex lock_;
  mutable std::vector<Asked> asked_;
};

// Spells "okon quo" as the term it stands for; answers nothing for a text without it.
std::optional<VocabularyRescorer::RescoreOutput> okonkwo(const std::string& text) {
  std::string fixed(StringUtils::trimmingBlanks(text));
  const auto at = fixed.find("okon quo");
  if (at == std::string::npos) return std::nullopt;
  fixed.replace(at, 8, "Okonkwo");
  VocabularyRescorer::RescoreOutput output;
  output.text = fixed;
  return output;
}

class ScriptedBoostingTest : public UnifiedBoostingTest {
 protected:
  // Boosting through a scripted session; the factory is told what the engine builds it with.
  template <typename Engine>
  void boostScripted(Engine& manager, ScriptedBoosting::Script script,
                     std::optional<VocabularyRescorer::Config> config = std::nullopt) {
    session = std::make_shared<ScriptedBoosting>(std::move(script));
    manager.setBoostingFactory([this](CustomVocabularyContext vocabulary, CtcModels, VocabularyRescorer::Config used) {
      terms = vocabulary.terms.size();
      madeWith = used;
      return session;
    });
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {CustomVocabularyTerm({.text = "Okonkwo"})};
    manager.configureVocabularyBoosting(std::move(vocabulary), CtcModels{}, std::move(config));
  }

  std::shared_ptr<ScriptedBoosting> session;
  std::size_t terms = 0;
  std::optional<VocabularyRescorer::Config> madeWith;
};

TEST_F(ScriptedBoostingTest, TheSessionIsMadeWithTheUnifiedDefaultsOrTheCallersSettingsAndAFailureKeepsTheOld) {
  auto manager = offlineEngine();
  boostScripted(*manager, okonkwo);
  EXPECT_EQ(terms, 1u);
  EXPECT_EQ(madeWith, VocabularyBoostingSession::itnDefaultConfig());
  auto own = VocabularyRescorer::Config::defaultConfig();
  own.spotterRescueMinSimilarity = 0.9f;
  const auto first = session;
  boostScripted(*manager, okonkwo, own);
  EXPECT_EQ(madeWith, own);

  // A session that cannot be made: its error is thrown and the one in use stays.
  manager->setBoostingFactory(
      [](CustomVocabularyContext, CtcModels, VocabularyRescorer::Config) -> std::shared_ptr<const VocabularyBoosting> {
        throw std::runtime_error("no CTC model");
      });
  EXPECT_THROW(manager->configureVocabularyBoosting({}, CtcModels{}), std::runtime_error);
  words = {{15, 0}, {30, 1}, {47, 2}};
  EXPECT_EQ(manager->transcribe(spoken(5.0, {})), "Okonkwo said");
  EXPECT_EQ(first->asked().size(), 0u);
  EXPECT_EQ(session->asked().size(), 1u);
}

TEST_F(ScriptedBoostingTest, TheOfflineEngineTakesTheRescoredTextAndKeepsItsTimings) {
  const auto audio = spoken(23.5, {});
  words = {{15, 0}, {30, 1}, {47, 2}, {127, 3}, {227, 0}, {242, 1}, {260, 2}};
  auto manager = offlineEngine();
  boostScripted(*manager, [](const std::string& text) {
    VocabularyRescorer::RescoreOutput output;
    output.text = "[" + text + "]";
    return std::optional(output);
  });
  const auto result = manager->transcribeWithTimings(audio);
  EXPECT_EQ(result.text, "[okon quo said then okon quo said]");
  ASSERT_EQ(session->asked().size(), 1u);
  const auto asked = session->asked().front();
  // The whole merged transcript, with its timings, over the whole recording.
  EXPECT_EQ(asked.text, "okon quo said then okon quo said");
  EXPECT_EQ(asked.timings, result.tokenTimings);
  EXPECT_EQ(asked.audioSamples, audio.size());

  // No answer: the text stays as decoded.
  probe = std::make_shared<testsupport::FrontEndProbe>();
  manager = offlineEngine();
  boostScripted(*manager, [](const std::string&) { return std::nullopt; });
  EXPECT_EQ(manager->transcribe(audio), "okon quo said then okon quo said");
}

TEST_F(ScriptedBoostingTest, TheStreamingEngineAsksAboutEveryTokenOnceOnTheKeptAudiosTimeLine) {
  const auto audio = spoken(23.5, {});
  words = {{15, 0}, {30, 1}, {47, 2}, {127, 3}, {227, 0}, {242, 1}, {260, 2}};
  auto manager = engine(false);
  boostScripted(*manager, okonkwo);
  EXPECT_EQ(stream(*manager, audio), "Okonkwo said then Okonkwo said");
  const auto asked = session->asked();
  ASSERT_EQ(asked.size(), 2u);  // a closed segment past 15 s of audio, and the rest at the end
  std::string all;
  for (const auto& stretch : asked) {
    all += stretch.text;
    const double keptSeconds = static_cast<double>(stretch.audioSamples) / kRate;
    for (const auto& timing : stretch.timings) {
      EXPECT_GE(timing.startTime, 0.0) << timing.token;
      EXPECT_LE(timing.endTime, keptSeconds) << timing.token;
    }
  }
  EXPECT_EQ(all, " okon quo said then okon quo said");
}

}  // namespace unifiedboostingtests
}  // namespace quenvox
