/*
 * Checks the SortformerConfig presets, the clamping done by make, variant compatibility, bundle
 * naming and error text. The preset facts that need no runtime are checked at compile time.
 */
#include "Quenvox/Diarizer/Sortformer/SortformerConfig.hpp"

#include <gtest/gtest.h>

#include "Quenvox/Diarizer/Sortformer/SortformerError.hpp"

namespace quenvox {
namespace {

namespace Sortformer = ModelNames::Sortformer;
using Variant = SortformerConfig::Variant;

// The presets are data: checked where they are made.
static_assert(SortformerConfig::fastV2.chunkMelFrames() == 112);
// fastV2's 112 is (left 1 + chunk 6 + right 7) output frames × 8 mel frames.
static_assert(SortformerConfig::highContextV2.chunkMelFrames() == 3048);
static_assert(SortformerConfig::efficientV2_1.coreFrames() == 200);

// Running each preset through make leaves its lengths unchanged, so every preset already sits
// inside the clamps.
TEST(SortformerConfigTest, PresetsMatchTheirVariantsAndSurviveTheClamps) {
  EXPECT_EQ(SortformerConfig::balancedV2_1.spkcacheUpdatePeriod, 144);
  EXPECT_EQ(SortformerConfig::highContextV2_1.chunkRightContext, 40);
  EXPECT_FLOAT_EQ(SortformerConfig::highContextV2_1.frameDurationSeconds(), 0.08f);
  for (const auto variant : Sortformer::allVariants) {
    const auto& preset = Sortformer::defaultConfiguration(variant);
    EXPECT_EQ(preset.modelVariant, variant);
    EXPECT_EQ(preset.precision, Sortformer::ModelPrecision::fp16);
    EXPECT_TRUE(Sortformer::isCompatible(variant, preset));
    const auto again = SortformerConfig::make(preset);
    EXPECT_EQ(again.chunkLen, preset.chunkLen);
    EXPECT_EQ(again.spkcacheLen, preset.spkcacheLen);
    EXPECT_EQ(again.spkcacheUpdatePeriod, preset.spkcacheUpdatePeriod);
  }
}

TEST(SortformerConfigTest, TheDefaultPresetIsFastV2_1) {
  const auto& preset = SortformerConfig::defaultPreset;
  EXPECT_EQ(preset.modelVariant, Variant::fastV2_1);
  EXPECT_TRUE(preset.isCompatible(SortformerConfig::fastV2_1));
  EXPECT_EQ(preset.spkcacheUpdatePeriod, SortformerConfig::fastV2_1.spkcacheUpdatePeriod);
  EXPECT_EQ(preset.chunkRightContext, 7);
}

// The descriptions are fixed prefixes followed by the detail passed in.
TEST(SortformerConfigTest, ErrorDescriptions) {
  EXPECT_EQ(SortformerError::insufficientPredsLength("abc").localizedDescription(), "Insufficient preds length: abc");
  EXPECT_EQ(SortformerError::modelLoadFailed("x").localizedDescription(), "Failed to load Sortformer model: x");
  EXPECT_EQ(SortformerError::notInitialized().localizedDescription(),
            "Sortformer diarizer not initialized. Call initialize() first.");
  EXPECT_EQ(SortformerError::invalidAudioData().localizedDescription(), "Invalid audio data provided.");
}

// chunkLen is raised to at least 1 and spkcacheLen to at least 16. The period lands between
// chunkLen and chunkLen + 40: 41 with chunkLen 1, 46 with the default 6, and 6 when 2 is asked.
TEST(SortformerConfigTest, TheInitializerClamps) {
  struct Case {
    SortformerConfig fields;
    int chunkLen, spkcacheLen, spkcacheUpdatePeriod;
  };
  const Case cases[] = {
      {{.chunkLen = 0, .spkcacheLen = 10, .spkcacheUpdatePeriod = 500}, 1, 16, 41},
      {{.chunkLen = -3}, 1, 188, 31},
      {{.spkcacheUpdatePeriod = 500}, 6, 188, 46},
      {{.spkcacheUpdatePeriod = 2}, 6, 188, 6},
  };
  for (const auto& c : cases) {
    const auto clamped = SortformerConfig::make(c.fields);
    EXPECT_EQ(clamped.chunkLen, c.chunkLen);
    EXPECT_EQ(clamped.spkcacheLen, c.spkcacheLen);
    EXPECT_EQ(clamped.spkcacheUpdatePeriod, c.spkcacheUpdatePeriod);
  }
}

// Moving one frame from the chunk into the left context keeps the total span, so it stays
// compatible. Any change to the FIFO length does not.
TEST(SortformerConfigTest, CompatibilityComparesSpanFifoAndCache) {
  auto moved = SortformerConfig::fastV2;
  moved.chunkLen -= 1;
  moved.chunkLeftContext += 1;
  EXPECT_TRUE(Sortformer::isCompatible(Variant::fastV2, moved));
  EXPECT_TRUE(SortformerConfig::fastV2.isCompatible(moved));
  auto fifo = SortformerConfig::fastV2;
  fifo.fifoLen += 1;
  EXPECT_FALSE(Sortformer::isCompatible(Variant::fastV2, fifo));
  EXPECT_FALSE(Sortformer::isCompatible(Variant::fastV2, SortformerConfig::balancedV2));
  // fastV2_1 has the same geometry as fastV2, so it counts as compatible with that variant.
  EXPECT_TRUE(Sortformer::isCompatible(Variant::fastV2, SortformerConfig::fastV2_1));
  const SortformerConfig huge{.chunkLen = 2000000000, .chunkLeftContext = 2000000000};
  // Sums past the int range must still compare unequal.
  EXPECT_FALSE(Sortformer::isCompatible(Variant::fastV2, huge));
}

TEST(SortformerConfigTest, AConfigurationLoadsItsVariantsBundle) {
  auto config = SortformerConfig::balancedV2;
  config.precision = Sortformer::ModelPrecision::palettized;
  // The path joins the version folder, the precision folder and the variant's model file.
  EXPECT_EQ(Sortformer::bundle(config), "v3/palettized/SortformerNvidiaLow_v2.mlmodelc");
  const SortformerConfig handMade{.precision = Sortformer::ModelPrecision::palettized};
  // A configuration with only its precision set has no bundle.
  EXPECT_EQ(Sortformer::bundle(handMade), std::nullopt);
}

}  // namespace
}  // namespace quenvox
