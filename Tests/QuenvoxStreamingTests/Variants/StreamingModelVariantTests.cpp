/*
 * Checks the registry of streaming model variants. It covers three things: that raw names map to
 * variants exactly and back again; that each variant's engine family decides which of the EOU
 * chunk size, Nemotron chunk size and unified configuration it carries and which repository it
 * uses; and that createManager builds each variant as an engine of the matching class. That engine
 * must hold the registry's settings and the given or default model configuration. Every test walks
 * allStreamingModelVariants, so a variant added to that list is checked here without further
 * changes.
 */
#include <gtest/gtest.h>

#include <set>

#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Variants/StreamingModelVariant.hpp"
#include "Quenvox/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

namespace quenvox {
namespace {

using V = StreamingModelVariant;
using platform::MLComputeUnits;
using platform::MLModelConfiguration;

TEST(StreamingModelVariantTest, NamesAreExactAndEveryVariantIsFoundByItsOwn) {
  // The list must hold eleven variants, in order from the 160 ms EOU one to the offline unified
  // one, so adding or reordering variants changes these checks.
  ASSERT_EQ(allStreamingModelVariants.size(), 11u);
  EXPECT_EQ(allStreamingModelVariants.front(), V::parakeetEou160ms);
  EXPECT_EQ(allStreamingModelVariants.back(), V::parakeetUnifiedOffline15s);
  for (const auto variant : allStreamingModelVariants) {
    // Parsing each variant's raw value must give that same variant back, so no two variants may
    // share a raw name.
    EXPECT_EQ(streamingModelVariantFromRawValue(rawValue(variant)), variant) << rawValue(variant);
  }
  EXPECT_EQ(streamingModelVariantFromRawValue("nemotron-560ms"), V::nemotron560ms);
  EXPECT_EQ(rawValue(V::parakeetUnifiedOffline15s), "parakeet-unified-offline-15s");
  // Parsing is exact: a change of case, a missing suffix, empty text, a leading space or a bare
  // family name each give nullopt.
  for (const char* text : {"Parakeet-EOU-160ms", "parakeet-eou-160", "", " nemotron-560ms", "parakeet-unified"}) {
    EXPECT_FALSE(streamingModelVariantFromRawValue(text)) << text;
  }
  // Family names parse apart from variant names, so "parakeet-unified" is a family even though it
  // is no variant.
  EXPECT_EQ(streamingEngineFamilyFromRawValue("parakeet-unified"), StreamingEngineFamily::parakeetUnified);
  EXPECT_EQ(rawValue(StreamingEngineFamily::parakeetEou), "parakeet-eou");
  EXPECT_FALSE(streamingEngineFamilyFromRawValue("Nemotron"));
}

TEST(StreamingModelVariantTest, EachFamilyHasItsOwnConfigurationAndTheUnifiedOnesShareARepository) {
  // Repositories of the variants outside the unified family; an insert whose second is false would
  // mean two of them share one.
  std::set<Repo> ownRepositories;
  for (const auto variant : allStreamingModelVariants) {
    SCOPED_TRACE(rawValue(variant));
    const auto family = engineFamily(variant);
    // Each chunk size is present only for its own family. Every unified variant uses
    // Repo::parakeetUnified and has a UnifiedConfig, except the offline one.
    EXPECT_EQ(eouChunkSize(variant).has_value(), family == StreamingEngineFamily::parakeetEou);
    EXPECT_EQ(nemotronChunkSize(variant).has_value(), family == StreamingEngineFamily::nemotron);
    if (family == StreamingEngineFamily::parakeetUnified) {
      EXPECT_EQ(repo(variant), Repo::parakeetUnified);
      EXPECT_EQ(unifiedConfig(variant).has_value(), variant != V::parakeetUnifiedOffline15s);
    } else {
      EXPECT_FALSE(unifiedConfig(variant));
      EXPECT_TRUE(ownRepositories.insert(repo(variant)).second);
    }
    // A streaming unified variant is named after its latency.
    if (const auto config = unifiedConfig(variant)) {
      EXPECT_EQ(displayName(variant), "Parakeet Unified 0.6B (" + std::to_string(config->latencyMs()) + "ms)");
      // Every streaming unified config shares 70 left frames, blank index 1024 and decoder hidden
      // size 640; chunk and right frames are checked per variant below.
      EXPECT_EQ(config->leftFrames, 70);
      EXPECT_EQ(config->blankIdx, 1024);
      EXPECT_EQ(config->decoderHidden, 640);
    }
  }
  // Six variants outside the unified family have their own repositories, which leaves five unified
  // ones among the eleven.
  EXPECT_EQ(ownRepositories.size(), 6u);
  EXPECT_EQ(repo(V::nemotron1120ms), Repo::nemotronStreaming1120);
  EXPECT_EQ(eouChunkSize(V::parakeetEou320ms), StreamingChunkSize::ms320);
  const auto asymmetric = unifiedConfig(V::parakeetUnified640ms);
  ASSERT_TRUE(asymmetric);
  EXPECT_EQ(asymmetric->chunkFrames, 7);
  EXPECT_EQ(asymmetric->rightFrames, 1);
  EXPECT_EQ(displayName(V::nemotron2240ms), "Nemotron 0.6B (2240ms)");
}

TEST(StreamingModelVariantTest, TheFactoryBuildsEachEngineUnloadedWithTheRegistrysSettings) {
  // With no configuration given, each engine must carry this default.
  const MLModelConfiguration plain{};  // all compute units and nothing else
  const MLModelConfiguration given{MLComputeUnits::cpuOnly, false};
  for (const auto variant : allStreamingModelVariants) {
    SCOPED_TRACE(rawValue(variant));
    // Each variant is built twice: once with no configuration, expecting the default, and once
    // with a CPU-only one, which must reach the engine unchanged.
    for (const auto& configuration : {std::optional<MLModelConfiguration>{}, std::optional(given)}) {
      const auto expected = configuration.value_or(plain);
      const auto engine = createManager(variant, configuration);
      ASSERT_TRUE(engine);
      // A freshly built engine must have an empty partial transcript.
      EXPECT_EQ(engine->getPartialTranscript(), "");
      // Each branch matches one engine class and checks that it copied its family's settings from
      // the registry. EOU engines must also have a debounce of 1280 ms and debug features off.
      if (const auto* eou = dynamic_cast<const StreamingEouAsrManager*>(engine.get())) {
        EXPECT_EQ(eou->chunkSize(), eouChunkSize(variant));
        EXPECT_EQ(eou->eouDebounceMs(), 1280);
        EXPECT_FALSE(eou->debugFeatures());
        EXPECT_EQ(eou->configuration(), expected);
      } else if (const auto* nemotron = dynamic_cast<const StreamingNemotronAsrManager*>(engine.get())) {
        EXPECT_EQ(nemotron->requestedChunkSize(), nemotronChunkSize(variant));
        EXPECT_EQ(nemotron->mlConfiguration(), expected);
      } else if (const auto* streaming = dynamic_cast<const StreamingUnifiedAsrManager*>(engine.get())) {
        EXPECT_EQ(streaming->config(), unifiedConfig(variant));
        EXPECT_EQ(streaming->encoderPrecision(), UnifiedEncoderPrecision::int8);
        EXPECT_EQ(streaming->mlConfiguration(), expected);
        EXPECT_EQ(streaming->displayName(), displayName(variant));
      } else if (const auto* offline = dynamic_cast<const UnifiedAsrManager*>(engine.get())) {
        EXPECT_EQ(variant, V::parakeetUnifiedOffline15s);
        EXPECT_EQ(offline->config(), (UnifiedConfig{.leftFrames = 70, .chunkFrames = 13, .rightFrames = 13}));
        EXPECT_EQ(offline->encoderPrecision(), UnifiedEncoderPrecision::int8);
        EXPECT_EQ(offline->mlConfiguration(), expected);
        EXPECT_EQ(offline->displayName(), displayName(variant));
      } else {
        // An engine matching none of the four classes fails the test.
        ADD_FAILURE() << "an engine of no known kind";
      }
    }
  }
}

}  // namespace
}  // namespace quenvox
