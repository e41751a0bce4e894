/*
 * Exercises PocketTtsSession. A session takes texts through enqueue, speaks them one after another
 * on a generation thread, and hands frames to a consumer through frames()->next(). The tests drive
 * it against the scripted pack from the shared fixtures. packScript() sets the end-of-speech logit
 * and records conditioning lengths, flow-LM call counts and noise draws, so each test resets the
 * parts it reads. The cases cover both placements, finish and cancel, a consumer that stops
 * reading, cache exhaustion, refused creation and the order of noise draws on the state path.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "QuenvoxPocketTTSTests/PocketTtsFixtures.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox::pockettts;
using namespace pockettts_fixtures;
using quenvox::PocketTtsModelPlacement;
using quenvox::PocketTtsPrecision;
using Frame = PocketTtsSynthesizer::AudioFrame;

// Builds a cloned voice of `promptLength` prompt rows of 1024 floats, each set to 0.25; a length
// of 3 yields 3072 values.
PocketTtsVoiceData clonedVoice(std::int64_t promptLength) {
  return PocketTtsVoiceData{std::vector<float>(static_cast<std::size_t>(promptLength * 1024), 0.25f), promptLength, {}};
}

// Counts the tokens a text adds to the cache, with the same normalisation and tokenizer as the
// session, so expectations follow the tokenizer model rather than fixed numbers.
std::int64_t sessionTokenCount(const std::string& text) {
  const SentencePieceTokenizer tokenizer(tokenizerModel());
  return static_cast<std::int64_t>(
      tokenizer.encode(PocketTtsSynthesizer::normalizeText(text, false, PocketTtsLanguage::english).text).size());
}

// Reads the frames to their end; the error that ended them, if any, goes to `error`.
std::vector<Frame> drain(PocketTtsSession& session, std::string* error = nullptr) {
  std::vector<Frame> frames;
  try {
    while (auto frame = session.frames()->next()) frames.push_back(*frame);
  } catch (const PocketTTSError& failure) {
    // With no `error` given, a PocketTTSError still ends the loop quietly; exceptions of other
    // types propagate.
    if (error) *error = failure.text();
  }
  return frames;
}

// Identifies a frame by its indices alone, so frame lists compare without their samples.
struct FrameKey {
  std::int64_t utterance, chunk, chunkCount, frame;
  bool operator==(const FrameKey&) const = default;
};

std::vector<FrameKey> keysOf(const std::vector<Frame>& frames) {
  std::vector<FrameKey> keys;
  // A frame without an utterance index maps to -1, which no expected key uses.
  for (const auto& f : frames) keys.push_back({f.utteranceIndex.value_or(-1), f.chunkIndex, f.chunkCount, f.frameIndex});
  return keys;
}

TEST(PocketTtsSession, SpeaksQueuedTextsWithTheirIndicesAndConditionsTheVoiceOnce) {
  // Every expectation must hold for both the GPU and the state placement; SCOPED_TRACE names the
  // one that failed.
  for (const auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::aneState}) {
    SCOPED_TRACE(static_cast<int>(placement));
    CachedPack pack({.placement = placement});
    packScript().eosLogit = [](std::int64_t) { return 0.0f; };  // end of speech at step 0: 5 frames a short chunk
    // Cleared so the recorded lengths hold only this session's calls.
    packScript().validLens.clear();
    const auto session = PocketTtsSession::make(pack.store, clonedVoice(12), 0.7f, 5, PocketTtsLanguage::english);
    // 12 prompt rows plus one bos row.
    EXPECT_EQ(session->voiceCachePosition(), 13);
    // 498 is 512 cache positions less the 13 taken and less one more, the same rule that gives 111
    // for a voice at 400 further down.
    EXPECT_EQ(session->maxTokensPerChunk(), 498);
    EXPECT_EQ(session->isStateful(), placement == PocketTtsModelPlacement::aneState);
    // No state engine exists before generation has run, even on the state placement.
    EXPECT_FALSE(session->hasStateEngine());
    // The whitespace-only text yields no utterance, so the three spoken texts take indices 0 to 2.
    for (const auto* text : {"Hello there.", "  \n\t ", "One more.", "Bye now."}) session->enqueue(text);
    session->finish();
    // Text enqueued after finish is dropped.
    session->enqueue("Never spoken.");
    const auto frames = drain(*session);
    std::vector<FrameKey> expected;
    for (std::int64_t u = 0; u < 3; ++u)
      for (std::int64_t f = 0; f < 5; ++f) expected.push_back({u, 0, 1, f});
    // Each text is one chunk of five frames: chunk 0 of 1, frames 0 to 4.
    EXPECT_EQ(keysOf(frames), expected);
    // The voice (12 frames + bos) is prefilled once; every chunk only adds its text.
    std::vector<std::int64_t> rows{13};
    for (const auto* text : {"Hello there.", "One more.", "Bye now."}) rows.push_back(sessionTokenCount(text));
    EXPECT_EQ(packScript().validLens, rows);
    // The state engine exists once frames have been generated, and only on the state placement.
    EXPECT_EQ(session->hasStateEngine(), placement == PocketTtsModelPlacement::aneState);
    // The Mimi state runs on across texts: sample 0 counts frames.
    EXPECT_FLOAT_EQ(frames.back().samples[0], 14.0f);
  }
}

// Finish on an empty queue ends the frames with no work; cancel also turns a later enqueue into a
// no-op.
TEST(PocketTtsSession, AFreshSessionFinishesOrCancelsAtOnce) {
  CachedPack pack;
  // Reset because the counter is shared; zero at the end shows that neither session ran a step.
  packScript().flowlmCalls = 0;
  const auto finished = PocketTtsSession::make(pack.store, voiceAt(4), 0.7f, 1, PocketTtsLanguage::english);
  finished->finish();
  EXPECT_TRUE(drain(*finished).empty());
  const auto cancelled = PocketTtsSession::make(pack.store, voiceAt(4), 0.7f, 1, PocketTtsLanguage::english);
  cancelled->cancel();
  cancelled->enqueue("Hello there.");
  EXPECT_TRUE(drain(*cancelled).empty());
  EXPECT_EQ(packScript().flowlmCalls, 0);
}

TEST(PocketTtsSession, AConsumerThatStopsReadingStopsGeneration) {
  for (const auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::aneState}) {
    SCOPED_TRACE(static_cast<int>(placement));
    CachedPack pack({.placement = placement});
    // Declared before the hook so the lambda can reach it by reference once make has filled it.
    std::shared_ptr<PocketTtsSession> session;
    std::atomic<int> steps = 0;
    // The consumer goes away during the fourth step; the termination hook then runs on the
    // generation thread itself.
    packScript().eosLogit = [&](std::int64_t) {
      if (++steps == 4) session->frames()->stop();
      // -10 never ends speech, so only the stop can end these texts.
      return -10.0f;
    };
    session = PocketTtsSession::make(pack.store, voiceAt(4), 0.7f, 1, PocketTtsLanguage::english);
    session->enqueue("A long sentence with many words in it.");
    session->enqueue("Another one.");
    drain(*session);     // ends when the consumer side stops
    session->cancel();  // waits for the generation thread
    // Exactly four steps ran: the stop inside the fourth keeps a fifth from starting.
    EXPECT_EQ(steps.load(), 4);
    EXPECT_TRUE(session->frames()->isTerminated());
    // Enqueue after termination is ignored and must not throw.
    session->enqueue("Ignored.");
    // The old hook refers to `session` and `steps`, which die with this iteration, so a closure
    // with no captures replaces it.
    packScript().eosLogit = [](std::int64_t) { return -10.0f; };
  }
}

TEST(PocketTtsSession, AChunkThatFillsTheCacheEndsTheFramesWithItsError) {
  CachedPack pack;
  const auto tokens = sessionTokenCount("Hi");
  const std::int64_t position = 508;  // four frames fit, the end of speech does not
  // The voice offset is chosen so that voice plus the tokens of "Hi" end at 508; positions 508 to
  // 511 give four frames, and the step that would end speech has no room.
  const auto session = PocketTtsSession::make(pack.store, voiceAt(position - tokens), 0.7f, 1,
                                              PocketTtsLanguage::english);
  session->enqueue("Hi");
  // Never reached: the error from the first text ends the frames.
  session->enqueue("Never spoken.");
  session->finish();
  std::string error;
  const auto frames = drain(*session, &error);
  EXPECT_EQ(frames.size(), 4u);
  // Four flow-LM steps, one per frame delivered.
  EXPECT_EQ(packScript().flowlmCalls, 4);
  EXPECT_EQ(error, "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at "
                   "position 508, capacity 512");
}

TEST(PocketTtsSession, CreationRefusesWhatCannotBeSpoken) {
  struct Case {
    PocketTtsModelPlacement placement;
    PocketTtsVoiceData voice;
    bool bosBeforeVoice;
    float temperature;
    std::string error;
  };
  // A 511-row voice on either placement, a cloned voice in a pack without the bos_before_voice
  // constant, a negative temperature and a NaN temperature.
  const std::vector<Case> cases{
      {PocketTtsModelPlacement::gpu, voiceAt(511), true, 0.7f,
       "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for generation"},
      {PocketTtsModelPlacement::aneState, voiceAt(511), true, 0.7f,
       "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for generation"},
      {PocketTtsModelPlacement::gpu, clonedVoice(3), false, 0.7f,
       "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to get "
       "constants_bin/bos_before_voice.bin (added in the Quenvox #592 fix)."},
      {PocketTtsModelPlacement::gpu, voiceAt(4), true, -1.0f,
       "PocketTTS temperature must be a finite value of at least 0, got -1.000000"},
      {PocketTtsModelPlacement::aneState, voiceAt(4), true, std::nanf(""),
       "PocketTTS temperature must be a finite value of at least 0, got nan"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh pack so that its placement and constants apply.
    CachedPack pack({.placement = c.placement, .bosBeforeVoice = c.bosBeforeVoice});
    EXPECT_EQ(pocketErrorText([&] { PocketTtsSession::make(pack.store, c.voice, c.temperature, 1, PocketTtsLanguage::english); }),
              c.error);
  }
  CachedPack pack({.placement = PocketTtsModelPlacement::gpu});
  EXPECT_EQ(PocketTtsSession::make(pack.store, voiceAt(400), 0.7f, 1, PocketTtsLanguage::english)->maxTokensPerChunk(), 111);
  // A cloned voice with zero prompt rows is accepted and allows 511 tokens a chunk.
  EXPECT_EQ(PocketTtsSession::make(pack.store, clonedVoice(0), 0.7f, 1, PocketTtsLanguage::english)->maxTokensPerChunk(), 511);
  CachedPack state({.placement = PocketTtsModelPlacement::aneState});
  // makeStateSession takes the chunk limit directly and rejects zero.
  EXPECT_EQ(pocketErrorText([&] {
              PocketTtsSession::makeStateSession(state.store, voiceAt(4), 0.7f, 1, PocketTtsLanguage::english, 0);
            }),
            "PocketTTS maxTokensPerChunk must be greater than zero");
}

TEST(PocketTtsSession, TheStatePathDrawsItsNoiseAtTheStartOfEveryStep) {
  CachedPack pack({.placement = PocketTtsModelPlacement::aneState});
  packScript().eosLogit = [](std::int64_t) { return 0.0f; };
  // Temperature 0.5 and seed 9 are what the expected noise below is built from.
  const auto session = PocketTtsSession::make(pack.store, voiceAt(4), 0.5f, 9, PocketTtsLanguage::english);
  session->enqueue("Hello there.");
  session->enqueue("Again.");
  session->finish();
  // Two chunks of five frames each.
  EXPECT_EQ(drain(*session).size(), 10u);
  // Six steps a chunk: five frames and the step that ends it, which draws its noise too.
  SeededRNG rng(9);
  std::vector<std::vector<float>> expected;
  // Twelve draws of 32 values, in step order, from a fresh generator with the session's seed and
  // its temperature as the second argument.
  for (int i = 0; i < 12; ++i) expected.push_back(rng.gaussianNoise(32, 0.5f));
  EXPECT_EQ(packScript().stateNoises, expected);
}

TEST(PocketTtsSession, OneShotSynthesisOnTheStatePlacementRunsThroughASession) {
  CachedPack pack({.placement = PocketTtsModelPlacement::aneState});
  packScript().eosLogit = [](std::int64_t) { return 0.0f; };
  // The same seed twice must give identical audio.
  const auto first = PocketTtsSynthesizer::synthesize(pack.store, "Hello there.", "alba", {.seed = 8});
  EXPECT_EQ(first.frameCount, 5);
  EXPECT_EQ(first.audio, PocketTtsSynthesizer::synthesize(pack.store, "Hello there.", "alba", {.seed = 8}).audio);
  // The one-shot path refuses a zero chunk limit with the session's message.
  EXPECT_EQ(pocketErrorText([&] {
              PocketTtsSynthesizer::synthesize(pack.store, "Hello there.", "alba", {.maxTokensPerChunk = 0});
            }),
            "PocketTTS maxTokensPerChunk must be greater than zero");
}

}  // namespace
