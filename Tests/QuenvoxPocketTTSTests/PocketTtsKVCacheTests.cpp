/*
 * Checks the synthesizer's KV cache helpers against the gpu model doubles. It covers empty and
 * voice states in joined and split layouts, deep cloning, position and capacity checks, windowed
 * conditioning prefill, voice-then-text prefill and single flow-LM steps. KVCacheDoubles writes
 * fresh doubles for each test, which also resets the shared PackScript, so counters and validLens
 * start empty. Expectations lean on the doubles' row marking: each row a call takes gets position
 * + 1 in its first key element, and positions move by valid_len or by one.
 */
#include <gtest/gtest.h>

#include "QuenvoxPocketTTSTests/PocketTtsFixtures.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox::pockettts;
using namespace pockettts_fixtures;
using Synth = PocketTtsSynthesizer;

struct KVCacheDoubles {
  testsupport::TemporaryDirectory folder;
  std::shared_ptr<platform::MLModel> cond;
  std::shared_ptr<platform::MLModel> step;
  PocketTtsLayerKeys condKeys;
  PocketTtsLayerKeys stepKeys;

  // Loads the conditioning prefill and flow-LM step doubles of a 6-layer pack and discovers their
  // per-layer cache and position feature names.
  KVCacheDoubles() {
    writeModelDoubles(folder.path());
    cond = platform::MLModel::load(folder.path() / "cond_prefill.mlmodelc");
    step = platform::MLModel::load(folder.path() / "flowlm_step.mlmodelc");
    condKeys = PocketTtsLayerKeys::discover(*cond, PocketTtsLayerKeys::ModelKind::conditioner, 6, "cond_prefill");
    stepKeys = PocketTtsLayerKeys::discover(*step, PocketTtsLayerKeys::ModelKind::flowLM, 6, "flowlm_step");
  }
};

// Each layer's floats are 1.0 in the first half (the key rows) and 2.0 in the second (the value
// rows). For example, seqLen 120 gives 245760 floats, of which the first 122880 are 1.0.
PocketTtsVoiceCacheSnapshot snapshotOf(int layers, std::int64_t seqLen, std::int64_t offset) {
  PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = seqLen;
  for (int layer = 0; layer < layers; ++layer) {
    std::vector<float> cache(static_cast<std::size_t>(seqLen * 2048));
    for (std::size_t i = 0; i < cache.size(); ++i) cache[i] = i < cache.size() / 2 ? 1.0f : 2.0f;
    snapshot.layers.push_back({cache, offset});
  }
  return snapshot;
}

TEST(PocketTtsKVCache, BuildsEmptyAndVoiceStatesInBothLayouts) {
  // Split layout: six key arrays plus a separate vCaches list, each array one plane of 512 rows.
  const auto split = Synth::emptyKVCacheState(6, true);
  EXPECT_EQ(split.caches.size(), 6u);
  ASSERT_TRUE(split.vCaches);
  EXPECT_EQ(split.vCaches->size(), 6u);
  EXPECT_EQ(split.caches[0]->shape(), (std::vector<std::int64_t>{1, 512, 16, 64}));
  EXPECT_EQ(Synth::kvCachePosition(split), 0);

  // Joined layout from a 120-row snapshot: key rows 0 to 119 fill with 1.0, rows from 120 on stay
  // zero, and the 2.0 value rows begin in the value plane.
  const auto joined = Synth::kvCacheStateFromSnapshot(snapshotOf(2, 120, 120), 2, false);
  EXPECT_FALSE(joined.vCaches);
  EXPECT_EQ(Synth::kvCachePosition(joined), 120);
  const auto& cache = *joined.caches[1];
  EXPECT_EQ(cache.value(119 * 1024 + 1023), 1.0);   // last key row
  EXPECT_EQ(cache.value(120 * 1024), 0.0);          // untouched
  EXPECT_EQ(cache.value(512 * 1024), 2.0);          // the value plane starts at 512 rows
  // In the split layout the value half goes to vCaches, so its first element is 2.0.
  const auto splitVoice = Synth::kvCacheStateFromSnapshot(snapshotOf(1, 3, 3), 1, true);
  EXPECT_EQ((*splitVoice.vCaches)[0]->value(0), 2.0);

  auto longLayer = snapshotOf(2, 1, 1);
  // One appended float makes layer 1 hold 2049 floats for a one-row snapshot, which must be
  // refused.
  longLayer.layers[1].cache.push_back(0);
  EXPECT_EQ(pocketErrorText([&] { Synth::kvCacheStateFromSnapshot(longLayer, 2, false); }),
            "voice snapshot layer 1 has 2049 floats, expected 2048");
  EXPECT_EQ(pocketErrorText([&] { Synth::kvCacheStateFromSnapshot(snapshotOf(6, 1, 1), 24, false); }),
            "voice snapshot layer count 6 != model layer count 24");
  EXPECT_EQ(pocketErrorText([&] { Synth::kvCacheStateFromSnapshot(snapshotOf(1, 513, 1), 1, false); }),
            "voice snapshot seqLen 513 exceeds model capacity 512");
}

TEST(PocketTtsKVCache, ClonesDeeplyAndChecksPositionsAndCapacity) {
  auto original = Synth::emptyKVCacheState(2, true);
  const auto clone = Synth::cloneKVCacheState(original);
  // Writes made after cloning must not reach the clone's key, value or position arrays.
  original.caches[0]->setValue(5, 9);
  (*original.vCaches)[1]->setValue(5, 9);
  original.positions[0]->setValue(0, 3);
  EXPECT_EQ(clone.caches[0]->value(5), 0.0);
  EXPECT_EQ((*clone.vCaches)[1]->value(5), 0.0);
  EXPECT_EQ(Synth::kvCachePosition(clone), 0);
  // Layer 0 now reads 3 while layer 1 reads 0, so there is no single position.
  EXPECT_EQ(pocketErrorText([&] { Synth::kvCachePosition(original); }), "PocketTTS KV cache layer positions are inconsistent");
  EXPECT_EQ(pocketErrorText([&] { Synth::kvCachePosition(Synth::KVCacheState{}); }),
            "PocketTTS KV cache state has no position counters");
  original.positions[1]->setValue(0, std::nan(""));
  EXPECT_EQ(pocketErrorText([&] { Synth::kvCachePosition(original); }), "PocketTTS KV cache position is not a finite count");

  struct Row {
    std::int64_t position, additional;
    bool passes;
  };
  // A row passes when both numbers are non-negative and position + additional is at most 512. So
  // 511 + 1 and 0 + 512 pass, while 512 + 1 fails.
  for (const auto& row : std::vector<Row>{{511, 1, true}, {512, 0, true}, {0, 512, true}, {512, 1, false},
                                          {-1, 0, false}, {0, -1, false}, {513, 0, false}}) {
    const auto check = [&] { Synth::validateKVCacheCapacity(row.position, row.additional); };
    if (row.passes) EXPECT_NO_THROW(check()) << row.position;
    else EXPECT_FALSE(pocketErrorText(check).empty());
  }
  EXPECT_EQ(pocketErrorText([] { Synth::validateKVCacheCapacity(512, 1); }),
            "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
}

TEST(PocketTtsKVCache, PrefillsInWindowsOf256Rows) {
  KVCacheDoubles doubles;
  auto state = Synth::emptyKVCacheState(6, false);
  // 300 rows go out as a full 256-row window and a 44-row remainder, each in its own call carrying
  // valid_len.
  Synth::runCondPrefill(std::vector<float>(300 * 1024, 1.0f), 300, state, *doubles.cond, doubles.condKeys);
  EXPECT_EQ(packScript().validLens, (std::vector<std::int64_t>{256, 44}));
  EXPECT_EQ(Synth::kvCachePosition(state), 300);
  // Zero rows make no model call, which keeps condCalls at 2.
  Synth::runCondPrefill({}, 0, state, *doubles.cond, doubles.condKeys);
  EXPECT_EQ(packScript().condCalls, 2);
  EXPECT_FALSE(pocketErrorText([&] {
                 // 300 + 213 = 513 exceeds the 512-row capacity, so the call is refused before
                 // reaching the model.
                 Synth::runCondPrefill(std::vector<float>(213 * 1024), 213, state, *doubles.cond, doubles.condKeys);
               }).empty());
  EXPECT_EQ(packScript().condCalls, 2);
}

TEST(PocketTtsKVCache, PrefillsVoicesThenText) {
  KVCacheDoubles doubles;
  const std::vector<float> bos(1024, 7.0f);
  const PocketTtsVoiceData cloned{std::vector<float>(125 * 1024, 0.5f), 125, std::nullopt};
  const std::vector<std::vector<float>> text(3, std::vector<float>(1024, 1.0f));

  // Without a batch model each row is its own call: 1 bos row, 125 voice rows and 3 text rows give
  // 129 calls and position 129.
  auto single = Synth::prefillKVCache(cloned, text, bos, *doubles.cond, doubles.condKeys, nullptr, std::nullopt, false);
  EXPECT_EQ(packScript().condCalls, 129);
  EXPECT_EQ(Synth::kvCachePosition(single), 129);

  packScript().condCalls = 0;
  // Batched, the bos and voice rows go in one call of 126 rows and the text in one call of 3.
  // validLens is not cleared after the single-row run, so this exact list also shows that run
  // passed no valid_len.
  auto batched = Synth::prefillKVCache(cloned, text, bos, *doubles.cond, doubles.condKeys, doubles.cond.get(),
                                       doubles.condKeys, true);
  EXPECT_EQ(packScript().condCalls, 2);
  EXPECT_EQ(packScript().validLens, (std::vector<std::int64_t>{126, 3}));
  EXPECT_EQ(Synth::kvCachePosition(batched), 129);

  packScript().condCalls = 0;
  // A preset snapshot with no text needs no prefill call, and the position comes from the
  // snapshot's offset of 4.
  const PocketTtsVoiceData preset{{}, 0, snapshotOf(6, 4, 4)};
  const auto voiceOnly = Synth::prefillKVCache(preset, {}, std::nullopt, *doubles.cond, doubles.condKeys, nullptr,
                                               std::nullopt, false);
  EXPECT_EQ(packScript().condCalls, 0);
  EXPECT_EQ(Synth::kvCachePosition(voiceOnly), 4);

  EXPECT_EQ(pocketErrorText([&] {
              Synth::prefillKVCache(cloned, {}, std::nullopt, *doubles.cond, doubles.condKeys, nullptr, std::nullopt, false);
            }),
            "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to "
            "get constants_bin/bos_before_voice.bin (added in the Quenvox #592 fix).");
  EXPECT_EQ(pocketErrorText([&] {
              Synth::prefillKVCache(cloned, {}, std::vector<float>(3), *doubles.cond, doubles.condKeys, nullptr,
                                    std::nullopt, false);
            }),
            "bos_before_voice has 3 floats, expected 1024");
  // A prompt length the prompt's rows do not back is refused before any model call.
  packScript().condCalls = 0;
  // The stated length is 3 rows, but only 1024 floats back a single row.
  const PocketTtsVoiceData overstated{std::vector<float>(1024), 3, std::nullopt};
  EXPECT_EQ(pocketErrorText([&] {
              Synth::prefillKVCache(overstated, {}, bos, *doubles.cond, doubles.condKeys, nullptr, std::nullopt, false);
            }),
            "PocketTTS voice prompt holds 1024 floats, expected 3 rows of 1024");
  EXPECT_EQ(packScript().condCalls, 0);
}

TEST(PocketTtsKVCache, StepsTheFlowLMAndReadsItsLogit) {
  KVCacheDoubles doubles;
  // Only the step at position 5 reports -3.5. The script is read at call time, so setting it after
  // the doubles were written still applies.
  packScript().eosLogit = [](std::int64_t position) { return position == 5 ? -3.5f : -10.0f; };
  auto state = Synth::kvCacheStateFromSnapshot(snapshotOf(6, 4, 4), 6, false);
  const auto bos = Synth::createBosEmbedding(std::vector<float>(32, 0.25f));
  // The snapshot leaves every layer at 4, so the first step runs at position 4 and its transformer
  // output carries 4.
  auto first = Synth::runFlowLMStep(Synth::createNaNSequence(), bos, state, *doubles.step, doubles.stepKeys);
  EXPECT_FLOAT_EQ(first.eosLogit, -10.0f);
  EXPECT_EQ(first.transformerOut->value(0), 4.0);
  auto second = Synth::runFlowLMStep(Synth::createSequenceFromLatent(std::vector<float>(32)), bos, state, *doubles.step,
                                     doubles.stepKeys);
  EXPECT_FLOAT_EQ(second.eosLogit, -3.5f);
  EXPECT_EQ(Synth::kvCachePosition(state), 6);
  // Row values written by the double land in the caches handed back.
  EXPECT_EQ(state.caches[0]->value(5 * 1024), 6.0);

  auto full = Synth::emptyKVCacheState(6, false);
  // Every layer already at 512 leaves no room for the step's one row.
  for (auto& position : full.positions) position->setValue(0, 512);
  EXPECT_FALSE(pocketErrorText([&] { Synth::runFlowLMStep(Synth::createNaNSequence(), bos, full, *doubles.step, doubles.stepKeys); })
                   .empty());
  auto keysWithoutEos = doubles.stepKeys;
  // Without the eos key, the step refuses to run at all.
  keysWithoutEos.eosLogit.reset();
  EXPECT_EQ(pocketErrorText([&] { Synth::runFlowLMStep(Synth::createNaNSequence(), bos, state, *doubles.step, keysWithoutEos); }),
            "flowlm_step layer keys missing transformer/eos outputs");
  EXPECT_EQ(pocketErrorText([] { Synth::createSequenceFromLatent(std::vector<float>(31)); }),
            "PocketTTS latent sequence needs 32 floats from offset 0, got 31");
  // The NaN sequence fills all 32 slots; this checks its last index.
  EXPECT_TRUE(std::isnan(Synth::createNaNSequence()->value(31)));
}

}  // namespace
