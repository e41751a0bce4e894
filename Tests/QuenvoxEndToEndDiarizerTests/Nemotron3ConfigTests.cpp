// Nemotron 3 presets, their lookup by name, derived values, the state and the error texts.

#include <gtest/gtest.h>

#include "Quenvox/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Types.hpp"

namespace nemotron3configtests {

using quenvox::nemotron3::Nemotron3Config;
using quenvox::nemotron3::Nemotron3Error;

// Every preset shares a left context of 0, a speaker cache of 264 rows and 8 speakers; the row
// table pins down each preset's remaining values.
TEST(Nemotron3Config, PresetsByName) {
  struct Row {
    const char* name;
    int chunkLen, rightContext, fifoLen, updatePeriod;
    const char* fileName;
    bool split;
  };
  const Row rows[] = {
      {"offline", 340, 40, 40, 300, "Nemotron3Diarizer_offline.mlmodelc", false},
      {"low", 9, 4, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false},
      {"verylow", 6, 2, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false},
      {"ultra", 3, 1, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false},
      {"fast", 9, 4, 40, 40, "Nemotron3Diarizer_fast.mlmodelc", false},
      {"fast24", 24, 4, 40, 40, "Nemotron3Diarizer_fast24.mlmodelc", false},
      {"fast32", 32, 4, 40, 40, "Nemotron3Diarizer_fast32.mlmodelc", false},
      {"fast128", 128, 4, 40, 40, "Nemotron3Diarizer_fast128.mlmodelc", false},
      {"efficient", 48, 4, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false},
      {"fast32-split", 32, 4, 40, 40, "Nemotron3Diarizer_s32_split.mlmodelc", true},
      {"fast32-split-w8a8", 32, 4, 40, 40, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true},
      {"c128-split", 128, 4, 40, 40, "Nemotron3Diarizer_c128_split.mlmodelc", true},
      {"c128-split-w8a8", 128, 4, 40, 40, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true},
      {"c192-split", 192, 4, 40, 40, "Nemotron3Diarizer_c192_split.mlmodelc", true},
      {"c256-split", 256, 4, 40, 40, "Nemotron3Diarizer_c256_split.mlmodelc", true},
      {"offline-int8", 340, 40, 40, 300, "Nemotron3Diarizer_offline_int8.mlmodelc", false},
      {"fast-int8", 9, 4, 40, 40, "Nemotron3Diarizer_fast_int8.mlmodelc", false},
      {"fast32-split-int8", 32, 4, 40, 40, "Nemotron3Diarizer_s32_split_int8.mlmodelc", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto config = Nemotron3Config::preset(row.name);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->chunkLen, row.chunkLen);
    EXPECT_EQ(config->chunkLeftContext, 0);
    EXPECT_EQ(config->chunkRightContext, row.rightContext);
    EXPECT_EQ(config->fifoLen, row.fifoLen);
    EXPECT_EQ(config->spkcacheLen, 264);
    EXPECT_EQ(config->spkcacheUpdatePeriod, row.updatePeriod);
    EXPECT_EQ(config->modelFileName, row.fileName);
    EXPECT_EQ(config->splitGraph, row.split);
    EXPECT_EQ(config->numSpeakers, 8);
    // 264 / 8 = 33, so 32 here means `spkcacheSilFramesPerSpk` is 1 in every preset.
    EXPECT_EQ(config->spkcacheLen / config->numSpeakers - config->spkcacheSilFramesPerSpk, 32);
  }
  // Lookup is exact and case-sensitive: camelCase and capitalised names, malformed int8 suffixes
  // and the empty string all give nothing.
  for (const char* unknown : {"ultraLow", "veryLow", "Offline", "-int8", "medium-int8", "fast-int8-int8x", ""}) {
    EXPECT_FALSE(Nemotron3Config::preset(unknown)) << unknown;
  }
  // The names "ultra" and "verylow" return the same configs as the `ultraLow()` and `veryLow()`
  // factories.
  EXPECT_EQ(Nemotron3Config::preset("ultra"), Nemotron3Config::ultraLow());
  EXPECT_EQ(Nemotron3Config::preset("verylow"), Nemotron3Config::veryLow());
}

TEST(Nemotron3Config, DerivedValues) {
  const auto& offline = Nemotron3Config::offline();
  // For offline the numbers fit together: 380 encoder frames is the 340-frame chunk plus 40 right
  // context, 3040 mel frames is 8 per encoder frame, and 684 packed frames is 264 cache + 40 FIFO
  // + 380.
  EXPECT_EQ(offline.chunkEncFrames(), 380);
  EXPECT_EQ(offline.chunkMelFrames(), 3040);
  EXPECT_EQ(offline.packedFrames(), 684);
  // 27.2 s is 340 × 0.08 s, and 30.4 s is 380 × 0.08 s.
  EXPECT_NEAR(offline.chunkSeconds(), 27.2, 1e-9);
  EXPECT_NEAR(offline.latencySeconds(), 30.4, 1e-9);
  EXPECT_EQ(offline.hubSubdirectory(), "monolithic/v2");
  EXPECT_EQ(Nemotron3Config::preset("c128-split")->hubSubdirectory(), "split");
  // For fast32-split, 340 packed frames is 264 + 40 + (32 + 4).
  EXPECT_EQ(Nemotron3Config::preset("fast32-split")->packedFrames(), 340);
  EXPECT_FLOAT_EQ(Nemotron3Config::outputFrameSeconds, 0.01f);

  // fast and low differ only in the FIFO and its update period.
  auto low = Nemotron3Config::low();
  // Config equality compares every field, the file name included, so the name must be made equal
  // as well.
  low.fifoLen = 40;
  low.spkcacheUpdatePeriod = 40;
  low.modelFileName = Nemotron3Config::fast().modelFileName;
  EXPECT_EQ(low, Nemotron3Config::fast());
}

TEST(Nemotron3Config, FreshStateAndErrorTexts) {
  // A fresh state holds zeroed cache and FIFO buffers of 512 values per row, prediction buffers of
  // 8 speakers per row, zero lengths, and no compression yet.
  const quenvox::nemotron3::Nemotron3StreamingState state(Nemotron3Config::offline());
  EXPECT_EQ(state.spkcache, std::vector<float>(264 * 512, 0.0f));
  EXPECT_EQ(state.fifo, std::vector<float>(40 * 512, 0.0f));
  EXPECT_EQ(state.spkcachePreds.size(), 264u * 8);
  EXPECT_EQ(state.fifoPreds.size(), 40u * 8);
  EXPECT_EQ(state.spkcacheLength + state.fifoLength, 0);
  EXPECT_FALSE(state.spkcacheCompressed);

  // Each error kind prefixes its own text to the detail, and `what()` returns the same text as
  // `localizedDescription()`.
  EXPECT_EQ(Nemotron3Error::invalidState("x").localizedDescription(), "Invalid Nemotron 3 diarization state: x");
  EXPECT_EQ(Nemotron3Error::modelLoadFailed("y").localizedDescription(),
            "Failed to load Nemotron 3 diarization model: y");
  EXPECT_STREQ(Nemotron3Error::inferenceFailed("z").what(), "Nemotron 3 diarization inference failed: z");
}

}  // namespace nemotron3configtests
