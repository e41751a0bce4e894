/*
 * Checks the offline diarizer's configuration: its defaults and derived sample counts, the order
 * and exact wording of its validation rules, the prefix of each error kind, the setters and
 * speaker-count copy helpers, and how VBxOutput counts clusters. Validation runs from a table in
 * which each row changes a fresh default config and gives either the error it must raise or, with
 * an empty message, no error at all. Messages are compared verbatim, so any change to the wording
 * or number formatting in validate must be made here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "Support/ExpectError.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Quenvox/Diarizer/Offline/Core/VBxOutput.hpp"

namespace quenvox {
namespace {

using testsupport::expectError;
using Kind = OfflineDiarizationError::Kind;

TEST(OfflineDiarizerConfig, DefaultPassesWithTheStandardWindowAndStep) {
  const auto config = OfflineDiarizerConfig::defaultConfig();
  EXPECT_NO_THROW(config.validate());
  // 160000 samples at the 16000 Hz rate named in the window messages below is a 10 s window, and
  // 32000 is a 2 s step, a step ratio of 0.2.
  EXPECT_EQ(config.samplesPerWindow(), 160000);
  EXPECT_EQ(config.samplesPerStep(), 32000);
  // flat with no overrides must equal the default, so the two ways of building a config stay
  // identical.
  EXPECT_EQ(config, OfflineDiarizerConfig::flat({}));
  EXPECT_FALSE(config.clustering.numSpeakers);
  EXPECT_TRUE(config.clustering.constrainedAssignment);
  EXPECT_FALSE(config.zeroVoteReembed.enabled);
  // Re-embedding is off by default, yet its duration of 0.4 s is still checked: the zero-vote row
  // below fails at -0.5 while the feature stays disabled.
  EXPECT_EQ(config.zeroVoteReembed.minDurationSeconds, 0.4);
  EXPECT_FALSE(config.export_.embeddingsPath);
}

// One validation row: a name for the trace, a change to a default config, and the expected kind
// and exact message; the kind is not checked when the message is empty.
struct ConfigRuleCase {
  std::string name;
  std::function<void(OfflineDiarizerConfig&)> change;
  Kind kind;
  std::string message;  // empty: passes
};

TEST(OfflineDiarizerConfig, ValidateNamesTheFirstBrokenRuleWithItsValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Boundary rows come in pairs, the edge value that passes (threshold 2.0, step ratio 1.0, batch
  // 32) beside the first value that fails; whole doubles print with a decimal (0.0, 3.0, -1.0),
  // while integer fields such as maxIterations print plainly.
  const std::vector<ConfigRuleCase> cases{
      {"threshold 2.0 passes", [](auto& c) { c.clustering.threshold = 2.0; }, Kind::invalidConfiguration, ""},
      {"threshold 0", [](auto& c) { c.clustering.threshold = 0; }, Kind::invalidConfiguration,
       "clustering.threshold must be within (0, 2], got 0.0"},
      {"threshold above 2", [](auto& c) { c.clustering.threshold = 2.000001; }, Kind::invalidConfiguration,
       "clustering.threshold must be within (0, 2], got 2.000001"},
      {"threshold nan", [&](auto& c) { c.clustering.threshold = nan; }, Kind::invalidConfiguration,
       "clustering.threshold must be within (0, 2], got nan"},
      {"threshold before batch size",
       [](auto& c) {
         // Both fields break a rule, and only the threshold message is expected, so the threshold
         // is checked before the batch size.
         c.clustering.threshold = 3.0;
         c.embedding.batchSize = 0;
       },
       Kind::invalidConfiguration, "clustering.threshold must be within (0, 2], got 3.0"},
      {"Fb zero", [](auto& c) { c.clustering.warmStartFb = 0; }, Kind::invalidConfiguration,
       "clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=0.0)"},
      {"window", [](auto& c) { c.segmentation.windowDurationSeconds = -1; }, Kind::invalidConfiguration,
       "segmentation.windowDurationSeconds must be positive, got -1.0"},
      {"sample rate", [](auto& c) { c.segmentation.sampleRate = 0; }, Kind::invalidConfiguration,
       "sampleRate must be positive"},
      {"step ratio 1.0 passes", [](auto& c) { c.segmentation.stepRatio = 1.0; }, Kind::invalidConfiguration, ""},
      {"step ratio", [](auto& c) { c.segmentation.stepRatio = 1.5; }, Kind::invalidConfiguration,
       "segmentation.stepRatio must be within (0, 1], got 1.5"},
      {"batch 0", [](auto& c) { c.embedding.batchSize = 0; }, Kind::invalidBatchSize, "embeddingBatchSize must be > 0"},
      {"batch 33", [](auto& c) { c.embedding.batchSize = 33; }, Kind::invalidBatchSize,
       "embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
      {"batch 32 passes", [](auto& c) { c.embedding.batchSize = 32; }, Kind::invalidBatchSize, ""},
      {"iterations", [](auto& c) { c.vbx.maxIterations = 0; }, Kind::invalidConfiguration,
       "maxVBxIterations must be > 0, got 0"},
      {"tolerance", [&](auto& c) { c.vbx.convergenceTolerance = nan; }, Kind::invalidConfiguration,
       "convergenceTolerance must be positive"},
      {"min segment", [](auto& c) { c.embedding.minSegmentDurationSeconds = -0.1; }, Kind::invalidConfiguration,
       "embedding.minSegmentDuration must be >= 0"},
      {"gap", [](auto& c) { c.postProcessing.minGapDurationSeconds = -1; }, Kind::invalidConfiguration,
       "minGapDuration must be >= 0"},
      {"zero vote", [](auto& c) { c.zeroVoteReembed.minDurationSeconds = -0.5; }, Kind::invalidConfiguration,
       "zeroVoteReembed.minDurationSeconds must be >= 0, got -0.5"},
      {"duration on", [](auto& c) { c.segmentation.minDurationOn = -1; }, Kind::invalidConfiguration,
       "segmentation.minDurationOn must be >= 0"},
      {"duration off", [](auto& c) { c.segmentation.minDurationOff = -1; }, Kind::invalidConfiguration,
       "segmentation.minDurationOff must be >= 0"},
      {"onset before offset",
       [](auto& c) {
         // Onset 1.5 is out of range and offset 2.0 lies above it, but only the onset error is
         // reported, so onset is checked first.
         c.segmentation.speechOnsetThreshold = 1.5f;
         c.segmentation.speechOffsetThreshold = 2.0f;
       },
       Kind::invalidConfiguration, "speechOnsetThreshold must be within [0, 1], got 1.5"},
      {"offset above onset", [](auto& c) { c.segmentation.speechOffsetThreshold = 0.6f; }, Kind::invalidConfiguration,
       "speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
      {"window of no samples", [](auto& c) { c.segmentation.windowDurationSeconds = 1e-9; }, Kind::invalidConfiguration,
       "segmentation window of 1e-09 s at 16000 Hz does not give a usable sample count"},
      {"window beyond an Int", [](auto& c) { c.segmentation.windowDurationSeconds = 1e300; },
       Kind::invalidConfiguration, "segmentation window of 1e+300 s at 16000 Hz does not give a usable sample count"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh default, so one row's change never carries into the next.
    auto config = OfflineDiarizerConfig::defaultConfig();
    row.change(config);
    if (row.message.empty()) {
      EXPECT_NO_THROW(config.validate());
      continue;
    }
    // The caught error must be present before its kind and message are read; ASSERT_TRUE ends this
    // test if nothing was thrown.
    const auto error = expectError<OfflineDiarizationError>([&] { config.validate(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), row.kind);
    EXPECT_EQ(error->message(), row.message);
  }
}

TEST(OfflineDiarizerConfig, ErrorsDescribeThemselvesWithTheirPrefix) {
  // Each factory puts a fixed phrase before its text; noSpeechDetected takes no text and yields a
  // whole fixed sentence.
  EXPECT_EQ(OfflineDiarizationError::invalidConfiguration("x").localizedDescription(), "Invalid configuration: x");
  EXPECT_EQ(OfflineDiarizationError::invalidBatchSize("x").localizedDescription(), "Invalid batch size: x");
  EXPECT_EQ(OfflineDiarizationError::modelNotLoaded("x").localizedDescription(), "Model not loaded: x");
  EXPECT_EQ(OfflineDiarizationError::processingFailed("x").localizedDescription(), "Processing failed: x");
  EXPECT_EQ(OfflineDiarizationError::exportFailed("x").localizedDescription(), "Failed to export data: x");
  EXPECT_EQ(OfflineDiarizationError::noSpeechDetected().localizedDescription(), "No speech detected in audio");
}

TEST(OfflineDiarizerConfig, DerivedCountsTruncateAndTheStepStaysPositive) {
  auto config = OfflineDiarizerConfig::defaultConfig();
  // 32000 × 1e-9 truncates to 0 samples, yet the step is held at 1, so it stays positive.
  config.segmentation.stepRatio = 1e-9;
  EXPECT_EQ(config.samplesPerStep(), 1);
  // 0.99999 s × 16000 = 15999.84, which truncates to 15999; half of it is 7999.92 or 7999.5
  // depending on the order of steps, and both truncate to 7999.
  config.segmentation.windowDurationSeconds = 0.99999;
  config.segmentation.stepRatio = 0.5;
  EXPECT_EQ(config.samplesPerWindow(), 15999);
  EXPECT_EQ(config.samplesPerStep(), 7999);
}

TEST(OfflineDiarizerConfig, FlatAccessorsAndSpeakerVariantsChangeCopies) {
  auto config = OfflineDiarizerConfig::defaultConfig();
  config.setClusteringThreshold(0.7);
  config.setEmbeddingBatchSize(8);
  config.setEmbeddingExportPath("/tmp/x.json");
  config.setEmbeddingSkipStrategy(EmbeddingSkipStrategy::maskSimilarity(0.9f));
  EXPECT_EQ(config.clustering.threshold, 0.7);
  EXPECT_EQ(config.embedding.batchSize, 8);
  EXPECT_EQ(config.export_.embeddingsPath, "/tmp/x.json");
  EXPECT_EQ(config.embedding.skipStrategy.maskSimilarityThreshold, 0.9f);

  // Both helpers return changed copies. An exact count clears both bounds, bounds clear the exact
  // count, and the source config keeps its fields, as the last check on config shows.
  const auto bounded = config.withSpeakers(2, 5);
  const auto exact = bounded.withSpeakersExactly(3);
  EXPECT_EQ(exact.clustering.numSpeakers, 3);
  EXPECT_FALSE(exact.clustering.minSpeakers);
  EXPECT_FALSE(exact.clustering.maxSpeakers);
  EXPECT_EQ(bounded.clustering.minSpeakers, 2);
  const auto lower = exact.withSpeakers(2, std::nullopt);
  EXPECT_EQ(lower.clustering.minSpeakers, 2);
  EXPECT_FALSE(lower.clustering.maxSpeakers);
  EXPECT_FALSE(lower.clustering.numSpeakers);
  EXPECT_FALSE(config.clustering.minSpeakers);
}

TEST(OfflineDiarizerConfig, VBxOutputCountsActiveAndAssignedClusters) {
  VBxOutput output;
  // A weight of 1e-8 is not counted as active, while each 0.5 is.
  output.pi = {0.5, 1e-8, 0.5};
  EXPECT_EQ(output.activeClusterCount(), 2);
  // With no weights, the count falls back to numClusters.
  output.pi.clear();
  output.numClusters = 4;
  EXPECT_EQ(output.activeClusterCount(), 4);
  // Assigned clusters are the distinct columns that hold each row's largest value. The tied row
  // {0.5, 0.5} goes to column 0, so {0.2, 0.8} adds column 1 for a count of 2, while {0.9, 0.1}
  // keeps both rows in column 0 for a count of 1.
  output.gamma = {{0.5, 0.5}, {0.2, 0.8}};
  EXPECT_EQ(output.assignedClusterCount(), 2);
  output.gamma = {{0.5, 0.5}, {0.9, 0.1}};
  EXPECT_EQ(output.assignedClusterCount(), 1);
  // Rows with no values make the count fall back to 4, the value numClusters gives here.
  output.gamma = {{}, {}};
  EXPECT_EQ(output.assignedClusterCount(), 4);
}

}  // namespace
}  // namespace quenvox
