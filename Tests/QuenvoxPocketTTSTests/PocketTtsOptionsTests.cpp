/*
 * Checks the option types: language raw values, layer counts and repository subfolders, placement
 * raw values, how per-stage compute units resolve for each placement, and the text of each error
 * case.
 */
#include <gtest/gtest.h>

#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsComputeUnits.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsLanguage.hpp"

namespace {

using namespace quenvox::pockettts;
using quenvox::PocketTtsModelPlacement;
using U = platform::MLComputeUnits;

TEST(PocketTtsLanguage, RawValuesLayersAndFolders) {
  EXPECT_EQ(allPocketTtsLanguages().size(), 10u);
  for (const auto language : allPocketTtsLanguages()) {
    // Every raw value must round-trip; only the languages whose raw value ends in "_24l" have 24
    // layers, and all others have 6.
    EXPECT_EQ(pocketTtsLanguageFromRawValue(rawValue(language)), language);
    const bool deep = rawValue(language).ends_with("_24l");
    EXPECT_EQ(transformerLayers(language), deep ? 24 : 6) << rawValue(language);
  }
  EXPECT_EQ(repoSubdirectory(PocketTtsLanguage::french24L), "v2.1/french_24l");
  // Parsing is exact: case, the underscore and whitespace must match, and the empty string is
  // rejected.
  for (const char* text : {"French_24l", "french24L", "", "english "}) {
    EXPECT_EQ(pocketTtsLanguageFromRawValue(text), std::nullopt) << text;
  }
  // Placement raw values use the hyphenated form; the camel-case enumerator name is not accepted.
  EXPECT_EQ(quenvox::pocketTtsModelPlacementFromRawValue("ane-state"), PocketTtsModelPlacement::aneState);
  EXPECT_EQ(quenvox::pocketTtsModelPlacementFromRawValue("aneState"), std::nullopt);
}

TEST(PocketTtsComputeUnits, ResolvesEachStageToItsChoiceOrThePlacementDefault) {
  using R = PocketTtsComputeUnits::Resolved;
  struct Row {
    PocketTtsComputeUnits units;
    PocketTtsModelPlacement placement;
    R expected;
  };
  // Each Resolved holds four units. The default units differ by placement only in the second
  // position, which is cpuAndNeuralEngine just for ane. An explicit flowDecoder choice replaces
  // only the third position, and the fourth is cpuOnly in every row.
  const std::vector<Row> rows{
      {PocketTtsComputeUnits::defaultUnits(), PocketTtsModelPlacement::ane, R{U::all, U::cpuAndNeuralEngine, U::all, U::cpuOnly}},
      {PocketTtsComputeUnits::defaultUnits(), PocketTtsModelPlacement::gpu, R{U::all, U::all, U::all, U::cpuOnly}},
      {PocketTtsComputeUnits::defaultUnits(), PocketTtsModelPlacement::aneState, R{U::all, U::all, U::all, U::cpuOnly}},
      {PocketTtsComputeUnits::avoidNeuralEngine(), PocketTtsModelPlacement::ane,
       R{U::cpuAndGPU, U::cpuAndGPU, U::cpuAndGPU, U::cpuOnly}},
      {PocketTtsComputeUnits{.flowDecoder = U::cpuOnly}, PocketTtsModelPlacement::ane,
       R{U::all, U::cpuAndNeuralEngine, U::cpuOnly, U::cpuOnly}},
  };
  for (const auto& row : rows) EXPECT_EQ(row.units.resolved(row.placement), row.expected);

  // uniform puts the same unit in all five fields, and equal values must hash equally.
  const auto uniform = PocketTtsComputeUnits::uniform(U::cpuOnly);
  EXPECT_EQ(uniform, (PocketTtsComputeUnits{U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly}));
  EXPECT_NE(uniform, PocketTtsComputeUnits::defaultUnits());
  EXPECT_EQ(std::hash<PocketTtsComputeUnits>{}(uniform),
            std::hash<PocketTtsComputeUnits>{}(PocketTtsComputeUnits::uniform(U::cpuOnly)));
  EXPECT_EQ(pocketTtsLabel(U::cpuAndNeuralEngine), "cpuAndNeuralEngine");
  // A value outside the named cases is printed with its number, here unknown(7).
  EXPECT_EQ(pocketTtsLabel(static_cast<U>(7)), "unknown(7)");
}

TEST(PocketTTSError, DescribesEachCase) {
  EXPECT_EQ(PocketTTSError::processingFailed("x").localizedDescription(), "Processing failed: x");
  EXPECT_EQ(PocketTTSError::corruptedModel("y").localizedDescription(), "Model y is corrupted");
  // The text is always wrapped as "Model … not found", even when it is already a full sentence.
  EXPECT_EQ(PocketTTSError::modelNotFound("PocketTTS constants not loaded").localizedDescription(),
            "Model PocketTTS constants not loaded not found");
  EXPECT_EQ(PocketTTSError::downloadFailed("z").localizedDescription(), "Download failed: z");
}

}  // namespace
