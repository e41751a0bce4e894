/*
 * Tests AsrManager around the decode: which model sets make it available, mel chunk context,
 * vocabulary text, cleanup, array prewarming, progress reporting, file and buffer inputs, and
 * concurrent use. The fixture's wav helper writes tone files into the fixture's root folder, so
 * file inputs carry sound at any rate. A file is read in memory, advancing the caller's decoder
 * state, unless streaming is on and its length at 16 kHz passes the threshold. Then the
 * disk-backed road runs and leaves the state alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include "Platform/AudioConversion/AudioPCMBuffer.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/MLArrayCache.hpp"
#include "QuenvoxASRTests/Parakeet/ManagerFixture.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/WavFile.hpp"

namespace quenvox {
namespace transcriptionmanagertests {

namespace fs = std::filesystem;
using parakeettest::audible;
using parakeettest::tokensAt;
using testsupport::expectError;
using testsupport::ScopedEnvironment;
using V = AsrModelVersion;

constexpr std::int64_t v3Blank = 8192;

class TranscriptionManagerTest : public parakeettest::ParakeetManagerTest {
 protected:
  // A 16-bit WAV file of a tone.
  // A 440 Hz tone, audible at any rate (long audio is decoded up to where sound ends).
  fs::path wav(const std::string& name, std::size_t frames, int rate) {
    const fs::path file = root.path() / name;
    std::vector<float> tone(frames);
    // Amplitude 0.2 keeps samples well inside the 16-bit range; 2π·440·i/rate is the phase of
    // sample i.
    for (std::size_t i = 0; i < frames; ++i) tone[i] = 0.2f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate));
    // Encoded as one channel at the given rate.
    std::ofstream(file, std::ios::binary) << testsupport::wavFile(tone, 1, rate);
    return file;
  }

  testsupport::ScopedLogCapture log;
};

TEST_F(TranscriptionManagerTest, AvailabilityFollowsTheModelsTheVersionNeeds) {
  AsrManager empty;
  EXPECT_FALSE(empty.isAvailable());
  EXPECT_FALSE(empty.modelVersion());
  // An empty manager still reports two decoder layers.
  EXPECT_EQ(empty.decoderLayerCount(), 2);

  for (const auto version : {V::v2, V::v3, V::tdtCtc110m}) {
    AsrManager manager;
    manager.loadModels(models(version));
    EXPECT_TRUE(manager.isAvailable()) << name(version);
    EXPECT_EQ(manager.modelVersion(), version);
    // Of the versions shown, only tdtCtc110m has one layer.
    EXPECT_EQ(manager.decoderLayerCount(), version == V::tdtCtc110m ? 1 : 2);
  }
  EXPECT_TRUE(log->logged("Loading AsrManager with provided models"));
  EXPECT_TRUE(log->logged("AsrManager loaded successfully with provided models"));

  // A split front end needs its encoder; every set needs a decoder and a joint.
  auto withoutEncoder = models(V::v3);
  withoutEncoder.encoder = nullptr;
  EXPECT_FALSE(AsrManager({}, withoutEncoder).isAvailable());
  auto withoutJoint = models(V::tdtCtc110m);
  withoutJoint.joint = nullptr;
  EXPECT_FALSE(AsrManager({}, withoutJoint).isAvailable());
}

TEST_F(TranscriptionManagerTest, MelChunkContextIsOffForTheV3FamilyUnlessOverridden) {
  // Context is on by default, the v3 family turns it off, and the config override wins either way.
  EXPECT_TRUE(AsrManager().melChunkContext());
  EXPECT_FALSE(AsrManager({}, models(V::v3)).melChunkContext());
  EXPECT_TRUE(AsrManager({}, models(V::v2)).melChunkContext());
  EXPECT_TRUE(AsrManager(ASRConfig({.melChunkContextOverride = true}), models(V::v3)).melChunkContext());
  EXPECT_FALSE(AsrManager(ASRConfig({.melChunkContextOverride = false}), models(V::v2)).melChunkContext());
}

TEST_F(TranscriptionManagerTest, TokensBecomeTextThroughTheVocabulary) {
  AsrModels pieces;
  pieces.vocabulary = {{5, "\u2581Hel"}, {6, "lo"}, {7, "\u2581world"}, {8, ""}, {9, "\u2581\t"}};
  const AsrManager manager({}, pieces);
  EXPECT_EQ(manager.convertTokensToText({}), "");
  // 5,6,99,7 give " Hel", "lo", nothing, " world", trimmed to "Hello world".
  EXPECT_EQ(manager.convertTokensToText({5, 6, 99, 7}), "Hello world");
  // 8,9,5,8 give "", " \t", " Hel", "". Trimming the surrounding whitespace leaves "Hel".
  EXPECT_EQ(manager.convertTokensToText({8, 9, 5, 8}), "Hel");
  // A negative id and one far past the vocabulary add nothing.
  EXPECT_EQ(manager.convertTokensToText({-1, std::int64_t{1} << 40}), "");
  // The set's punctuation ids come from its vocabulary.
  EXPECT_TRUE(manager.punctuationTokenIds()->empty());
  // A default-built manager has its own punctuation ids, unlike this vocabulary, which has none.
  EXPECT_EQ(*AsrManager().punctuationTokenIds(), (std::set<int>{7883, 7956, 8020}));
}

TEST_F(TranscriptionManagerTest, CleanupReleasesTheModelsAndKeepsTheVocabulary) {
  auto manager = this->manager(V::v3);
  manager->cleanup();
  EXPECT_FALSE(manager->isAvailable());
  // The fixture's v3 vocabulary of 8192 entries survives cleanup.
  EXPECT_EQ(manager->vocabulary()->size(), 8192u);
  EXPECT_TRUE(log->logged("AsrManager resources cleaned up"));
  TdtDecoderState state(2);
  EXPECT_EQ(expectError<ASRError>([&] { manager->transcribe(audible(16000), state); })->kind(),
            ASRError::Kind::notInitialized);
  // The disk-backed road reports notInitialized too.
  EXPECT_EQ(expectError<ASRError>([&] { manager->transcribeDiskBacked(wav("short.wav", 16000, 16000)); })->kind(),
            ASRError::Kind::notInitialized);
}

TEST_F(TranscriptionManagerTest, ConstructionPrewarmsTheArraysOfOneWindow) {
  // Cleared first, so the counts below come from the constructor alone.
  sharedMLArrayCache().clear();
  const AsrManager manager;
  // One window's audio array, 1 x 240000 float32.
  EXPECT_GT(sharedMLArrayCache().cachedCount({1, 240000}, platform::MLMultiArrayDataType::float32), 0u);
  EXPECT_GT(sharedMLArrayCache().cachedCount({1}, platform::MLMultiArrayDataType::int32), 0u);
  EXPECT_GT(sharedMLArrayCache().cachedCount({2, 1, 640}, platform::MLMultiArrayDataType::float32), 0u);
}

TEST_F(TranscriptionManagerTest, OnlyAudioLongerThanOneWindowUsesTheProgressSession) {
  auto manager = this->manager(V::v3);
  const auto stream = manager->transcriptionProgressStream();
  TdtDecoderState state(2);
  // Exactly one window is not long audio, so the session is untouched.
  manager->transcribe(audible(240000), state);
  EXPECT_EQ(manager->transcriptionProgressStream(), stream);  // still the session of construction

  // Longer audio reports on the session: the end of every chunk but the last, then 1.0.
  manager->transcribe(audible(240001), state);
  EXPECT_EQ(stream.next(), 0.0);
  // The one chunk end before the last is at 239360 samples, reported as a fraction of the
  // 240001-sample input.
  EXPECT_EQ(stream.next(), 239360.0 / 240001);
  EXPECT_EQ(stream.next(), 1.0);
  EXPECT_EQ(stream.next(), std::nullopt);
  EXPECT_FALSE(manager->transcriptionProgressStream() == stream);  // the next read starts a fresh session

  // A failed one ends its session with the error rather than silently.
  const auto failing = manager->transcriptionProgressStream();
  platform::CancellationSource cancelled;
  cancelled.cancel();
  EXPECT_TRUE(expectError<platform::CancellationError>(
      [&] { manager->transcribe(audible(240001), state, std::nullopt, cancelled.token()); }));
  // The cancelled call still reports 0.0, then the stream throws the cancellation instead of
  // ending.
  EXPECT_EQ(failing.next(), 0.0);
  EXPECT_TRUE(expectError<platform::CancellationError>([&] { failing.next(); }));
}

TEST_F(TranscriptionManagerTest, AFileGoesToDiskWhenItsLengthAtTheTargetRateExceedsTheThreshold) {
  // The disk-backed road never touches the caller's decoder state; the in-memory road of a
  // short file advances it (the joint emits a token).
  struct Case {
    const char* name;
    std::size_t frames;
    int rate;
    bool streaming;
    bool inMemory;
  };
  // The threshold is compared at 16 kHz. 48004 frames at 48 kHz become about 16001.3, past 16000;
  // 8000 at 8 kHz become exactly 16000. Streaming off keeps every file in memory.
  const Case cases[] = {
      {"at-threshold", 16000, 16000, true, true},
      {"one-more", 16001, 16000, true, false},
      // 1 s at 48 kHz is 16000 samples at 16 kHz: not 48000.
      {"high-rate", 48000, 48000, true, true},
      {"high-rate-longer", 48004, 48000, true, false},
      {"low-rate", 8000, 8000, true, true},
      {"streaming-off", 48004, 48000, false, true},
  };
  auto models = this->models(V::v3, tokensAt({{2, 100}}, v3Blank));
  for (const auto& c : cases) {
    AsrManager manager(ASRConfig({.streamingEnabled = c.streaming, .streamingThreshold = 16000}), models);
    TdtDecoderState state(2);
    const auto result = manager.transcribe(wav(std::string(c.name) + ".wav", c.frames, c.rate), state);
    EXPECT_EQ(result.text, "t100") << c.name;
    // lastToken is set only on the in-memory road.
    EXPECT_EQ(state.lastToken.has_value(), c.inMemory) << c.name;
  }
}

TEST_F(TranscriptionManagerTest, TheDiskBackedRoadLeavesNoTemporaryFileBehind) {
  testsupport::TemporaryDirectory temporary;
  // TMPDIR points at an empty folder, so any temporary file left behind would show.
  ScopedEnvironment tmp("TMPDIR", temporary.path().string());
  auto manager = this->manager(V::v3, tokensAt({{1, 42}}, v3Blank));
  const auto tooShort = expectError<ASRError>([&] { manager->transcribeDiskBacked(wav("short.wav", 4799, 16000)); });
  ASSERT_TRUE(tooShort);
  // 4799 samples fail the 300 ms minimum, and no file may be left even on this failure.
  EXPECT_EQ(tooShort->localizedDescription(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
  EXPECT_TRUE(fs::is_empty(temporary.path()));

  EXPECT_EQ(manager->transcribeDiskBacked(wav("one-second.wav", 16000, 16000)).text, "t42");
  EXPECT_TRUE(fs::is_empty(temporary.path()));

  // 240001 samples take the long-audio path, and its temporary file must go as well.
  EXPECT_EQ(manager->transcribeDiskBacked(wav("long.wav", 240001, 16000)).text, "t42");
  EXPECT_TRUE(fs::is_empty(temporary.path()));
  platform::CancellationSource cancelled;
  cancelled.cancel();
  EXPECT_TRUE(expectError<platform::CancellationError>(
      [&] { manager->transcribeDiskBacked(wav("long.wav", 240001, 16000), std::nullopt, cancelled.token()); }));
  EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST_F(TranscriptionManagerTest, ABufferIsConvertedToSixteenKilohertzMonoFirst) {
  auto manager = this->manager(V::v3, tokensAt({{3, 7}}, v3Blank));
  // 48 kHz stereo float with 48000 frames is 1 s, which becomes 16000 mono samples at 16 kHz.
  const auto format = *platform::AudioFormat::make(platform::AudioCommonFormat::pcmFormatFloat32, 48000, 2, false);
  auto buffer = *platform::AudioPCMBuffer::make(format, 48000);
  buffer.setChannelFromFloat(0, audible(48000));
  buffer.setChannelFromFloat(1, audible(48000));
  buffer.setFrameLength(48000);
  TdtDecoderState state(2);
  const auto result = manager->transcribe(buffer, state);
  EXPECT_EQ(result.text, "t7");
  EXPECT_DOUBLE_EQ(result.duration, 1.0);
  ASSERT_EQ(probe->passes().size(), 1u);
  EXPECT_EQ(probe->last().audioLength, 16640);  // 16000 samples rounded up to whole frames
}

TEST_F(TranscriptionManagerTest, ATranscriptionWaitingInsideTheManagerLetsAnotherOneRun) {
  // The joint's first step starts a second transcription on the same manager from another
  // thread and waits for it: a manager that held a lock across a model call would hang here.
  std::atomic<bool> nested{false};
  // Set after construction, because the joint lambda is built before the manager exists.
  AsrManager* self = nullptr;
  std::string nestedText;
  auto manager = this->manager(V::v3, [&](std::int64_t frame, std::int64_t lastToken) {
    // Only the outer call's first step starts the nested one; the nested call's own steps find the
    // flag already set.
    if (!nested.exchange(true)) {
      std::thread([&] {
        TdtDecoderState state(2);
        // A state of its own and the same joint, so it decodes the same text.
        nestedText = self->transcribe(audible(16000), state).text;
      }).join();
    }
    return tokensAt({{1, 11}, {4, 12}}, v3Blank)(frame, lastToken);
  });
  self = manager.get();
  TdtDecoderState state(2);
  EXPECT_EQ(manager->transcribe(audible(16000), state).text, "t11 t12");
  EXPECT_EQ(nestedText, "t11 t12");
}

TEST_F(TranscriptionManagerTest, TranscriptionsOnSeveralThreadsDoNotDisturbEachOther) {
  auto manager = this->manager(V::v3, tokensAt({{1, 11}, {3, 12}, {6, 13}}, v3Blank));
  std::vector<std::string> texts(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    threads.emplace_back([&, i] {
      TdtDecoderState state(2);
      // Each thread has its own state and its own length, 16000 to 19000 samples, and repeats
      // three times. Every result must be the joint's full text.
      for (int round = 0; round < 3; ++round) texts[i] = manager->transcribe(audible(16000 + 1000 * i), state).text;
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& text : texts) EXPECT_EQ(text, "t11 t12 t13");
}

}  // namespace transcriptionmanagertests
}  // namespace quenvox
