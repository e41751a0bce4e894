// The offline unified engine over the unified doubles: 15 s windows overlapping by 2 s, each
// decoded afresh and merged at the seams, and the buffer-then-finish streaming contract.

#include <gtest/gtest.h>

#include <cmath>

#include "Quenvox/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "QuenvoxASRTests/Unified/UnifiedManagerFixture.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Support/ExpectError.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using namespace unifiedtest;
using testsupport::JointDecision;

constexpr std::int64_t kStrideFrames = 162;  // 207360 samples

class UnifiedOfflineTest : public UnifiedFixture {
 protected:
  // Every encoder frame of the recording says the token numbered like its absolute frame: the
  // window a joint call belongs to is the encoder pass under way.
  testsupport::JointScript sayFrames() {
    return [this](std::int64_t frame, std::int64_t lastToken) {
      const auto absolute = static_cast<std::int64_t>(probe->passes().size() - 1) * kStrideFrames + frame;
      return lastToken == absolute ? JointDecision{.token = blank}
                                   : JointDecision{.token = absolute, .probability = 0.5f};
    };
  }
  std::unique_ptr<UnifiedAsrManager> engine(testsupport::JointScript script) {
    auto manager = std::make_unique<UnifiedAsrManager>(std::nullopt, UnifiedConfig{}, UnifiedEncoderPrecision::int8);
    manager->loadModels(modelSet(std::move(script), {.offline = true, .hiddenSize = 16}));
    return manager;
  }
  static std::vector<float> audio(std::int64_t samples) { return std::vector<float>(static_cast<std::size_t>(samples), 0.01f); }
  static std::string words(std::int64_t from, std::int64_t to) {
    std::string text;
    for (std::int64_t f = from; f < to; ++f) text += (text.empty() ? "t" : " t") + std::to_string(f);
    return text;
  }
};

TEST_F(UnifiedOfflineTest, WindowsOfFifteenSecondsOverlapAndMergeIntoOneTranscript) {
  struct Case {
    std::int64_t samples;
    std::vector<std::int64_t> windowLengths;  // real samples per window, as the mel length shows
  };
  const Case cases[] = {
      {207360, {207360}},
      {239359, {239359}},
      {239361, {239360, 32001}},
      {460000, {239360, 239360, 45280}},
  };
  for (const auto& [samples, windowLengths] : cases) {
    SCOPED_TRACE(samples);
    // The script reads the window from the pass count, so every case starts a fresh probe.
    probe = std::make_shared<testsupport::FrontEndProbe>();
    const auto result = engine(sayFrames())->transcribeWithTimings(audio(samples));
    ASSERT_EQ(probe->passes().size(), windowLengths.size());
    for (std::size_t i = 0; i < windowLengths.size(); ++i) {
      EXPECT_EQ(probe->passes()[i].melLength, windowLengths[i] / 160);
    }
    // Every frame once, in order, across the seams (a frame needs a whole mel hop of audio).
    const auto frames = (samples / 160 + 7) / 8;
    EXPECT_EQ(result.text, words(0, frames));
    ASSERT_EQ(static_cast<std::int64_t>(result.tokenTimings.size()), frames);
    for (std::int64_t f = 0; f < frames; ++f) {
      EXPECT_NEAR(result.tokenTimings[static_cast<std::size_t>(f)].startTime, 0.08 * static_cast<double>(f), 1e-9);
    }
    // The last token ends with the clip.
    EXPECT_DOUBLE_EQ(result.tokenTimings.back().endTime,
                     std::min(0.08 * static_cast<double>(frames), static_cast<double>(samples) / 16000));
  }
}

TEST_F(UnifiedOfflineTest, TheSecondWindowIsDecodedAfreshAndCarriesAbsoluteFrames) {
  // Only the second window speaks, and only at its first frame: a decoder state carried over
  // from the first window (whose last token was 7) would have fed 7, not the blank.
  std::vector<std::int64_t> fedFirst;
  auto manager = engine([&](std::int64_t frame, std::int64_t lastToken) {
    const bool second = probe->passes().size() == 2;
    if (frame == 0 && fedFirst.size() < probe->passes().size()) fedFirst.push_back(lastToken);
    if (!second && frame == 100 && lastToken != 7) return JointDecision{.token = 7};
    if (second && frame == 0 && lastToken != 9) return JointDecision{.token = 9};
    return JointDecision{.token = blank};
  });
  const auto result = manager->transcribeWithTimings(audio(300000));
  ASSERT_EQ(fedFirst.size(), 2u);
  EXPECT_EQ(fedFirst[1], blank);
  ASSERT_EQ(result.tokenTimings.size(), 2u);
  EXPECT_NEAR(result.tokenTimings[1].startTime, kStrideFrames * 0.08, 1e-9);
  EXPECT_EQ(result.text, "t7 t9");
}

TEST_F(UnifiedOfflineTest, FinishTranscribesTheBufferAndKeepsAudioThatArrivesMeanwhile) {
  UnifiedAsrManager* self = nullptr;
  bool appendDuringFinish = false;
  auto manager = engine([&](std::int64_t frame, std::int64_t lastToken) {
    if (appendDuringFinish) {
      appendDuringFinish = false;
      self->appendAudio(silence(2560));  // two frames while the first finish() transcribes
    }
    return tokenPerFrame(frame, lastToken);
  });
  self = manager.get();
  std::vector<std::string> partials;
  manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });

  manager->appendAudio(silence(1280 * 3));
  manager->processBufferedAudio();
  EXPECT_TRUE(probe->passes().empty());  // nothing is decoded before finish()
  EXPECT_EQ(manager->getPartialTranscript(), "");

  appendDuringFinish = true;
  EXPECT_EQ(manager->finish(), "t0 t1 t2");
  EXPECT_EQ(manager->getPartialTranscript(), "t0 t1 t2");
  EXPECT_EQ(partials, std::vector<std::string>{"t0 t1 t2"});
  // The audio that came in during the first finish() is the next recording.
  EXPECT_EQ(manager->finish(), "t0 t1");
  EXPECT_EQ(manager->finish(), "");

  // A failed finish() keeps the audio and the last transcript for another try.
  manager->appendAudio(silence(1280));
  probe->failEncodes(1);
  EXPECT_ANY_THROW(manager->finish());
  EXPECT_EQ(manager->getPartialTranscript(), "");
  EXPECT_EQ(manager->finish(), "t0");

  manager->appendAudio(silence(1280));
  manager->reset();
  EXPECT_EQ(manager->getPartialTranscript(), "");
  EXPECT_EQ(manager->finish(), "");
}

TEST_F(UnifiedOfflineTest, TranscribingBeforeLoadingOrAfterCleanupIsNotInitialized) {
  UnifiedAsrManager unloaded(std::nullopt, UnifiedConfig{}, UnifiedEncoderPrecision::int8);
  EXPECT_EQ(unloaded.displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
  EXPECT_EQ(unloaded.getPartialTranscript(), "");
  auto manager = engine(tokenPerFrame);
  manager->cleanup();
  for (UnifiedAsrManager* subject : {&unloaded, manager.get()}) {
    for (const bool finishing : {false, true}) {
      const auto error = testsupport::expectError<ASRError>([&] {
        if (finishing) {
          subject->finish();
        } else {
          subject->transcribe(audio(1000));
        }
      });
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind(), ASRError::Kind::notInitialized);
    }
  }
  EXPECT_TRUE(log->logged("UnifiedAsrManager resources cleaned up"));
}

TEST_F(UnifiedOfflineTest, LoadsItsOfflineEncoderAndFetchesTheOfflineVariantIntoTheModelsRoot) {
  const auto folder = modelSet(tokenPerFrame, {.offline = true, .hiddenSize = 16});
  UnifiedAsrManager direct(std::nullopt, UnifiedConfig{}, UnifiedEncoderPrecision::int8);
  direct.loadModels(folder);
  EXPECT_TRUE(log->logged("Loading Parakeet Unified offline CoreML models from " + folder.string() + "..."));
  EXPECT_TRUE(log->logged("Parakeet Unified offline models loaded (15 s window, 2 s overlap)."));

  quenvoxtests::FakeHub hub;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    hub.addFile("Quenworks/parakeet-unified-en-0.6b-coreml", fs::relative(entry.path(), folder).generic_string(),
                testsupport::readFile(entry.path()));
  }
  hub.addFile("Quenworks/parakeet-unified-en-0.6b-coreml", "metadata.json", "{}");
  const fs::path root = temp.path() / "Models";
  UnifiedAsrManager fetched(std::nullopt, UnifiedConfig{}, UnifiedEncoderPrecision::int8);
  fetched.loadModels(root, std::nullopt, nullptr);
  EXPECT_TRUE(fs::exists(root / "parakeet-unified-en-0.6b" / "parakeet_unified_encoder_int8.mlmodelc"));
  EXPECT_FALSE(fs::exists(root / "parakeet-unified-en-0.6b" / "parakeet-unified-en-0.6b"));
  EXPECT_EQ(fetched.transcribe(audio(2560)), "t0 t1");
}

}  // namespace
}  // namespace quenvox
