/*
 * Tests PocketTtsSynthesizer and PocketTtsModelStore against scripted models. generateFrames
 * passes frames to a callback, while synthesize returns samples and a WAV; framesOf and
 * conditionedPosition compute what the tests compare against. The cases cover loading a pack from
 * a hub served inside the test, identical output for a seed, end of speech and frame budgets,
 * cache exhaustion, post-processing, cancellation, failed loads, and the neural-engine and state
 * placements. The scripted pack is shared, so each test sets packScript().eosLogit before
 * generating.
 */
#include <gtest/gtest.h>

#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "QuenvoxPocketTTSTests/PocketTtsFixtures.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/NeuralRuntime/RuntimeCapabilities.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quenvox::pockettts;
using namespace pockettts_fixtures;
using quenvox::PocketTtsModelPlacement;
using quenvox::PocketTtsPrecision;
using Synth = PocketTtsSynthesizer;

// The cache position after the voice (offset 4) and the normalised text.
std::int64_t conditionedPosition(const std::string& text) {
  const SentencePieceTokenizer tokenizer(tokenizerModel());
  return 4 + static_cast<std::int64_t>(tokenizer.encode(Synth::normalizeText(text, false, PocketTtsLanguage::english).text).size());
}

std::vector<Synth::AudioFrame> framesOf(PocketTtsModelStore& store, const std::string& text, const PocketTtsVoiceData& voice,
                                        Synth::SynthesisOptions options = {.seed = 1}) {
  std::vector<Synth::AudioFrame> frames;
  // Collects every frame passed to the callback, in order.
  Synth::generateFrames(store, text, voice, options, [&](const Synth::AudioFrame& frame) { frames.push_back(frame); });
  return frames;
}

TEST(PocketTtsSynthesis, ANewUserHearsTheSameBytesForTheSameSeed) {
  quenvoxtests::FakeHub hub;
  testsupport::TemporaryDirectory pack, cache;
  writeModelDoubles(pack.path());
  // The pack is written without voice files; the voice is served on its own below.
  writeConstants(pack.path(), {.embedRows = 400, .voices = {}});
  // The served pack gains an int8 flowlm_stepv2 bundle, and a later check shows that the store
  // does not bring it into the repository folder.
  testsupport::writeFile(pack.path() / "flowlm_stepv2.mlmodelc/coremldata.bin", "int8");
  hub.addFolder(packRepository, pack.path(), "v2.1/english");
  fs::remove_all(pack.path() / "constants_bin");
  hub.addFile(packRepository, "v2.1/english/constants_bin/alba.safetensors", voiceFile(6, 4, 4));

  PocketTtsModelStore store(PocketTtsLanguage::english, cache.path());
  EXPECT_FALSE(store.isMimiEncoderAvailable());
  // Before loading, repoDir throws instead of returning a path.
  EXPECT_EQ(pocketErrorText([&] { store.repoDir(); }), "PocketTTS repository not loaded");
  store.loadIfNeeded();
  const auto listings = hub.server.requests().size();
  store.loadIfNeeded();
  // A second load sends no request to the hub.
  EXPECT_EQ(hub.server.requests().size(), listings);
  EXPECT_FALSE(fs::exists(store.repoDir() / "flowlm_stepv2.mlmodelc"));

  const Synth::SynthesisOptions options{.seed = 42};
  const auto first = Synth::synthesize(store, "Hello there.", "alba", options);
  const auto second = Synth::synthesize(store, "Hello there.", "alba", options);
  EXPECT_GT(first.frameCount, 0);
  // 1920 samples per frame.
  EXPECT_EQ(first.samples.size(), static_cast<std::size_t>(first.frameCount) * 1920);
  EXPECT_EQ(first.audio, second.audio);
  // A 44-byte header plus two bytes per sample.
  EXPECT_EQ(first.audio.size(), 44 + first.samples.size() * 2);
  EXPECT_EQ(std::string(first.audio.begin(), first.audio.begin() + 4), "RIFF");
  EXPECT_FALSE(first.eosStep);
  // A different seed changes the audio.
  EXPECT_NE(Synth::synthesize(store, "Hello there.", "alba", {.seed = 43}).audio, first.audio);
  // The voice file is fetched once across all three syntheses.
  EXPECT_EQ(hub.server.requests(quenvoxtests::FakeHub::resolvePath(packRepository, "v2.1/english/constants_bin/alba.safetensors")).size(), 1u);
}

TEST(PocketTtsSynthesis, StopsAfterTheEndOfSpeechWindow) {
  CachedPack pack;
  struct Row {
    std::string text;
    float logit;
    std::size_t frames;
  };
  const std::string longText = "one two three four five six";  // framesAfterEos 1
  const std::string shortText = "one two three";                // framesAfterEos 3
  // The two -3.99 rows differ by two frames, the gap between 3 and 1 frames after end of speech.
  // At -4.0 no end of speech is seen, so the short text runs its full budget of 62 frames, which
  // is (3 + 2) × 12.5 rounded down.
  for (const auto& row : std::vector<Row>{{longText, -3.99f, 13}, {shortText, -3.99f, 15}, {shortText, -4.0f, 62}}) {
    // The logit switches to row.logit ten positions past the end of the conditioned text.
    const std::int64_t eosPosition = conditionedPosition(row.text) + 10;
    const float logit = row.logit;
    packScript().eosLogit = [eosPosition, logit](std::int64_t position) { return position >= eosPosition ? logit : -10.0f; };
    const auto frames = framesOf(pack.store, row.text, voiceAt(4));
    EXPECT_EQ(frames.size(), row.frames) << row.text << " " << row.logit;
    // Frame indices count up from 0 without gaps.
    EXPECT_EQ(frames.back().frameIndex, static_cast<std::int64_t>(row.frames) - 1);
  }
}

TEST(PocketTtsSynthesis, ChunksShareTheMimiStateButNotTheCache) {
  CachedPack pack;
  packScript().eosLogit = [](std::int64_t) { return 0.0f; };  // speech ends at once: 1 + 2 frames a chunk
  // With a limit of 30 tokens, each sentence becomes its own chunk.
  const auto frames = framesOf(pack.store, "First one is here now. Second one is here now. Third one is here now.",
                               voiceAt(4), {.seed = 3, .maxTokensPerChunk = 30});
  ASSERT_EQ(frames.size(), 9u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].chunkIndex, static_cast<std::int64_t>(i / 3));
    EXPECT_EQ(frames[i].frameIndex, static_cast<std::int64_t>(i % 3));
    EXPECT_EQ(frames[i].chunkCount, 3);
    EXPECT_FALSE(frames[i].utteranceIndex);
    // The Mimi double's frame counter runs on across chunks.
    EXPECT_EQ(frames[i].samples[0], static_cast<float>(i));
  }
}

TEST(PocketTtsSynthesis, FrameBudgetsComeFromTheTextOrTheCache) {
  CachedPack pack;
  packScript().eosLogit = [](std::int64_t) { return -10.0f; };
  EXPECT_EQ(framesOf(pack.store, "one two three four", voiceAt(4)).size(), 75u);  // (4 + 2) x 12.5

  const std::string word = "Hi";
  // Token count of "Hi" alone.
  const std::int64_t tokens = conditionedPosition(word) - 4;
  // The voice is placed so that conditioning ends at 511 or at 512; offsets above 510 are skipped.
  for (const std::int64_t end : {511, 512}) {
    const auto offset = end - tokens;
    if (offset > 510) continue;
    std::vector<Synth::AudioFrame> frames;
    const auto text = pocketErrorText([&] {
      Synth::generateFrames(pack.store, word, voiceAt(offset), {.seed = 1},
                            [&](const Synth::AudioFrame& frame) { frames.push_back(frame); });
    });
    EXPECT_EQ(text, "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at "
                    "position " + std::to_string(end) + ", capacity 512");
    // One frame fits when conditioning ends at 511, and none at 512.
    EXPECT_EQ(frames.size(), static_cast<std::size_t>(512 - end));
  }
}

TEST(PocketTtsSynthesis, PostProcessesEncodesAndRefusesCancelledRuns) {
  CachedPack pack({.float16Outputs = true});  // half-precision transformer, latent and audio outputs
  packScript().eosLogit = [](std::int64_t) { return 0.0f; };
  // With de-essing off, synthesize's samples are exactly the frames' samples joined.
  const auto plain = Synth::synthesize(pack.store, "Hello there.", voiceAt(4), {.seed = 5, .deEss = false});
  const auto frames = framesOf(pack.store, "Hello there.", voiceAt(4), {.seed = 5});
  std::vector<float> decoded;
  for (const auto& frame : frames) decoded.insert(decoded.end(), frame.samples.begin(), frame.samples.end());
  EXPECT_EQ(plain.samples, decoded);
  const auto deEssed = Synth::synthesize(pack.store, "Hello there.", voiceAt(4), {.seed = 5, .deEss = true});
  // De-essing changes the samples.
  EXPECT_NE(deEssed.samples, decoded);
  // The WAV is peak-normalised while the samples keep their level.
  std::int16_t peak = 0;
  // Reads the little-endian 16-bit samples after the 44-byte header and keeps the largest
  // magnitude.
  for (std::size_t i = 44; i + 1 < plain.audio.size(); i += 2) {
    const auto value = static_cast<std::int16_t>(plain.audio[i] | (plain.audio[i + 1] << 8));
    peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(value)));
  }
  EXPECT_EQ(peak, 32767);

  platform::CancellationSource source;
  source.cancel();
  // Without a token the same call still gives frames, so the empty result below comes from the
  // token.
  EXPECT_TRUE(framesOf(pack.store, "Hello there.", voiceAt(4)).size() > 0);
  std::vector<Synth::AudioFrame> none;
  // With a cancelled token, generateFrames returns without a frame, while synthesize with the same
  // token throws CancellationError.
  Synth::generateFrames(pack.store, "Hello there.", voiceAt(4), {}, [&](const Synth::AudioFrame& f) { none.push_back(f); },
                        source.token());
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(testsupport::expectError<platform::CancellationError>(
      [&] { Synth::synthesize(pack.store, "Hello there.", voiceAt(4), {}, source.token()); }));
}

TEST(PocketTtsModelStore, RefusesWhatIsNotLoadedAndRetriesAFailedLoad) {
  testsupport::TemporaryDirectory cache;
  PocketTtsModelStore empty(PocketTtsLanguage::english, cache.path());
  // Each access on an unloaded store throws with its own message.
  EXPECT_EQ(pocketErrorText([&] { Synth::synthesize(empty, "Hi", voiceAt(4), {}); }), "PocketTTS constants not loaded");
  EXPECT_EQ(pocketErrorText([&] { empty.voiceData("alba"); }), "PocketTTS repository not loaded");
  EXPECT_EQ(pocketErrorText([&] { empty.mimiEncoder(); }),
            "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");

  // A download whose constants are broken fails the load and leaves the store unloaded; the
  // retry finds the cached pack broken, fetches it once more and loads.
  quenvoxtests::FakeHub hub;
  testsupport::TemporaryDirectory pack;
  writeModelDoubles(pack.path());
  writeConstants(pack.path(), {.embedRows = 400});
  hub.addFolder(packRepository, pack.path(), "v2.1/english");
  // A bos_emb.bin of 31 floats makes the first load fail; the 32-float file added below serves the
  // retry.
  hub.addFile(packRepository, "v2.1/english/constants_bin/bos_emb.bin", floatBytes(std::vector<float>(31)));
  PocketTtsModelStore store(PocketTtsLanguage::english, cache.path());
  EXPECT_THROW(store.loadIfNeeded(), std::exception);
  EXPECT_FALSE(store.isLoaded());
  hub.addFile(packRepository, "v2.1/english/constants_bin/bos_emb.bin", floatBytes(std::vector<float>(32)));
  store.loadIfNeeded();
  EXPECT_TRUE(store.isLoaded());
  EXPECT_EQ(store.constants().bosEmbedding.size(), 32u);
  // The flow-LM step runs on all compute units, the Mimi decoder on the CPU only.
  EXPECT_EQ(store.flowlmStep()->configuration().computeUnits, platform::MLComputeUnits::all);
  EXPECT_EQ(store.mimiDecoder()->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
  EXPECT_TRUE(store.hasCondPrefill());

  // Two names of one voice file fetch it once; each name is kept.
  const auto voice = store.voiceData("alba");
  EXPECT_EQ(store.voiceData("../alba"), voice);
}

TEST(PocketTtsModelStore, RefusesTheStatePlacementWithoutModelState) {
  testsupport::TemporaryDirectory cache;
  const auto root = PocketTtsResourceDownloader::languageRoot(PocketTtsLanguage::english, cache.path());
  writeModelDoubles(root);
  writeConstants(root, {.embedRows = 1});
  // Files are written straight into the language root, so the load needs no hub.
  testsupport::writeFile(root / "pocket_state.mlmodelc/coremldata.bin", "x");
  // Model state is reported absent for this load.
  platform::RuntimeCapabilities::setOffersModelStateForTesting(false);
  PocketTtsModelStore store(PocketTtsLanguage::english, cache.path(), PocketTtsPrecision::fp16,
                            PocketTtsModelPlacement::aneState);
  const auto text = pocketErrorText([&] { store.loadIfNeeded(); });
  // Restored before the expectations, so a failing check cannot leave the capability off for later
  // tests.
  platform::RuntimeCapabilities::setOffersModelStateForTesting(true);
  EXPECT_EQ(text, "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
  EXPECT_FALSE(store.isLoaded());
  EXPECT_EQ(store.repoDir(), root);  // the files were ensured first
}

}  // namespace

namespace {

TEST(PocketTtsSynthesis, SpeaksOnTheNeuralEnginePlacementWithSplitCaches) {
  testsupport::TemporaryDirectory cache;
  const auto root = PocketTtsResourceDownloader::languageRoot(PocketTtsLanguage::english, cache.path());
  writeAneModelDoubles(root);
  writeConstants(root, {.embedRows = 400});
  PocketTtsModelStore store(PocketTtsLanguage::english, cache.path(), PocketTtsPrecision::int8,
                            PocketTtsModelPlacement::ane, PocketTtsComputeUnits::avoidNeuralEngine());
  store.loadIfNeeded();
  EXPECT_EQ(store.flowlmStep()->bundlePath().filename(), "flowlm_step_ane.mlmodelc");
  // avoidNeuralEngine maps to CPU and GPU.
  EXPECT_EQ(store.flowlmStep()->configuration().computeUnits, platform::MLComputeUnits::cpuAndGPU);
  // The ANE step model has separate value-cache keys.
  EXPECT_TRUE(store.flowlmLayerKeys()->vCacheKeys);
  packScript().eosLogit = [](std::int64_t) { return 0.0f; };
  const auto first = Synth::synthesize(store, "Hello there.", "alba", {.seed = 8});
  // Five frames, and the same seed gives identical audio.
  EXPECT_EQ(first.frameCount, 5);
  EXPECT_EQ(first.audio, Synth::synthesize(store, "Hello there.", "alba", {.seed = 8}).audio);
}

TEST(PocketTtsSynthesis, SpeaksInACloneOfTheSharedEncoder) {
  CachedPack pack;
  // The encoder is written in the repository folder rather than a language folder.
  writeEncoderDouble(PocketTtsResourceDownloader::repositoryFolder(pack.cache.path()), "mimi_encoderv2.mlmodelc");
  EXPECT_TRUE(pack.store.isMimiEncoderAvailable());
  pack.store.loadMimiEncoderIfNeeded();
  // 24000 samples of 0.5 give 13 prompt rows.
  const auto voice = pack.store.cloneVoice(std::vector<float>(24000, 0.5f));
  EXPECT_EQ(voice.promptLength, 13);
  EXPECT_FLOAT_EQ(voice.audioPrompt[12 * 1024], 12.5f);  // no projection for the English shared encoder

  packScript().eosLogit = [](std::int64_t) { return 0.0f; };
  // Counters are cleared so that the recorded calls belong to this synthesis alone.
  packScript().condCalls = 0;
  packScript().validLens.clear();
  const auto result = Synth::synthesize(pack.store, "Hello there.", voice, {.seed = 2});
  EXPECT_EQ(result.frameCount, 5);
  // One batched call for bos_before_voice and the 13 prompt rows, one for the text.
  ASSERT_EQ(packScript().validLens.size(), 2u);
  EXPECT_EQ(packScript().validLens[0], 14);
}

}  // namespace
