// The multilingual recogniser end to end: six seconds of audio streamed in 80 ms buffers
// through the session, decoded by scripted doubles (the encoder numbers its frames, the step
// models answer what the script says for a frame and the token fed), give the scripted text,
// timings and language on every route, with the next chunk encoded ahead or not, and
// speculative decoding on or off; managers over one shared model set decode side by side.

#include <gtest/gtest.h>

#include <thread>

#include "Support/ScopedSetting.hpp"
#include "MultilingualStream.hpp"

namespace quenvox::multilingualtest {
namespace {

using testsupport::tokenPlan;

TEST(MultilingualStreaming, SixSecondsOfAudioGiveTheScriptedTranscriptOnEveryRoute) {
  // Frame f of the stream is f + 1 to the script. Six seconds: five chunks of 14 frames and
  // the rest, padded to a sixth.
  std::vector<std::int64_t> run;  // more than a frame may emit
  for (std::int64_t token = 11; token <= 21; ++token) run.push_back(token);
  const Plan plan{{3, {kFrTag, 5, 6}}, {14, {7}}, {15, {8, 9}}, {41, {10}}, {56, run}, {61, {kEnTag, 22}}, {81, {23}}};
  std::vector<std::pair<std::int64_t, std::int64_t>> expected{{5, 2}, {6, 2}, {7, 13}, {8, 14}, {9, 14}, {10, 40}};
  for (std::int64_t token = 11; token <= 20; ++token) expected.emplace_back(token, 55);
  expected.insert(expected.end(), {{22, 60}, {23, 80}});
  std::string text;
  std::vector<TokenTiming> timings;
  for (const auto& [token, frame] : expected) {
    text += (text.empty() ? "w" : " w") + std::to_string(token);
    timings.push_back({"\u2581w" + std::to_string(token), token, frame * 0.08, frame * 0.08 + 0.08, 1.0f});
  }

  testsupport::ScopedEnvironment tripleStage("QUENVOX_DISABLE_TRIPLE_STAGE", std::nullopt);
  testsupport::ScopedEnvironment speculative("QUENVOX_ENABLE_SMART_SPECULATIVE", std::nullopt);
  for (const auto& route : everyRoute()) {
    for (const bool ahead : {true, false}) {
      for (const bool windows : {true, false}) {
        SCOPED_TRACE(std::string(route.name) + (ahead ? ", encoded ahead" : "") + (windows ? "" : ", no windows"));
        tripleStage.set(ahead ? std::nullopt : std::optional<std::string>("1"));
        speculative.set(windows ? std::nullopt : std::optional<std::string>("0"));
        Session session({.models = route.models, .batchedProjShape = {1, 8, 640}, .script = tokenPlan(plan, kBlank)});
        std::vector<std::string> partials;
        session.manager.setPartialCallback([&](const std::string& partial) { partials.push_back(partial); });
        for (std::int64_t start = 0; start < 6 * 16000; start += 1280) {
          EXPECT_EQ(session.manager.process(testsupport::audioBuffer(1280, 0.1f)), "");
        }
        const auto finished = session.manager.finishWithTokenTimings();
        EXPECT_EQ(finished.text, text);
        EXPECT_EQ(finished.timings, timings);
        EXPECT_EQ(session.manager.lastDecodeStats(),
                  (Manager::DecodeStats{static_cast<std::int64_t>(expected.size()) + 2, "fr", 6}));
        EXPECT_EQ(partials.size(), 6u);  // every chunk emitted
        EXPECT_EQ(partials.back(), text);
        EXPECT_EQ(session.count("joint_noencproj_batched") > 0, windows && route.models.contains("joint_noencproj_batched"));
      }
    }
  }
}

// Managers over one preloaded model set decode at the same time, each its own stream: every
// one gives the text it gives alone.
TEST(MultilingualStreaming, ManagersSharingAModelSetDecodeOnTwoThreadsAsAlone) {
  testsupport::TemporaryDirectory folder;
  testsupport::writeMultilingualExport(
      folder.path(), Session::geometry(),
      {.models = {"decoder", "joint", "joint_noencproj_batched"},
       .encoderFrames = 14,
       .script = tokenPlan({{3, {5, 6}}, {20, {7}}, {44, {8, 9}}, {70, {10}}, {90, {11}}}, kBlank)});
  const auto shared = Manager::preloadShared(folder.path());
  const auto transcribe = [&](std::int64_t seconds, std::int64_t repeats) {
    Manager manager;
    manager.loadFromShared(shared);
    std::vector<std::string> texts;
    for (std::int64_t k = 0; k < repeats; ++k) {
      manager.reset();
      for (std::int64_t start = 0; start < seconds * 16000; start += 1280) manager.process(testsupport::audioBuffer(1280, 0.1f));
      texts.push_back(manager.finish());
    }
    return texts;
  };
  const auto longAlone = transcribe(8, 1).front();
  const auto shortAlone = transcribe(4, 1).front();
  ASSERT_EQ(longAlone, "w5 w6 w7 w8 w9 w10 w11");
  ASSERT_EQ(shortAlone, "w5 w6 w7 w8 w9");
  std::vector<std::string> longTexts, shortTexts;
  std::thread other([&] { shortTexts = transcribe(4, 6); });
  longTexts = transcribe(8, 3);
  other.join();
  EXPECT_EQ(longTexts, std::vector<std::string>(3, longAlone));
  EXPECT_EQ(shortTexts, std::vector<std::string>(6, shortAlone));
}

}  // namespace
}  // namespace quenvox::multilingualtest
