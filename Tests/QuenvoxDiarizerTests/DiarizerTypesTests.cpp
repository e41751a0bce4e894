// The records the diarizers exchange: configuration defaults, stage timings with their JSON,
// chunk embeddings' JSON, segments and the error texts.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Core/JSONError.hpp"
#include "Quenvox/Diarizer/Core/ChunkEmbedding.hpp"
#include "Quenvox/Diarizer/Core/DiarizerConfig.hpp"
#include "Quenvox/Diarizer/Core/PipelineTimings.hpp"
#include "Quenvox/Diarizer/Core/TimedSpeakerSegment.hpp"
#include "Quenvox/Diarizer/Core/UUID.hpp"
#include "Quenvox/Shared/DiarizerError.hpp"
#include "Support/ExpectError.hpp"

namespace quenvox {
namespace {

// Pins every default of DiarizerConfig, and checks that a default-constructed config equals
// defaultConfig. A changed default fails here.
TEST(DiarizerConfig, DefaultsAreTheTable) {
  const auto& config = DiarizerConfig::defaultConfig;
  EXPECT_FLOAT_EQ(config.clusteringThreshold, 0.7F);
  EXPECT_FLOAT_EQ(config.minSpeechDuration, 1.0F);
  EXPECT_FLOAT_EQ(config.minEmbeddingUpdateDuration, 2.0F);
  EXPECT_FLOAT_EQ(config.minSilenceGap, 0.5F);
  EXPECT_EQ(config.numClusters, -1);
  EXPECT_FLOAT_EQ(config.minActiveFramesCount, 10.0F);
  EXPECT_FALSE(config.debugMode);
  EXPECT_FLOAT_EQ(config.chunkDuration, 10.0F);
  EXPECT_FLOAT_EQ(config.chunkOverlap, 0.0F);
  EXPECT_EQ(DiarizerConfig{}, config);
}

// Arguments in order: compilation 1, audio loading 2, segmentation 3, embedding 4, clustering 5,
// post processing 6. This order matches the JSON key order checked below.
TEST(PipelineTimings, TotalsPercentagesAndBottleneck) {
  const PipelineTimings timings(1, 2, 3, 4, 5, 6);
  // Inference is segmentation + embedding + clustering = 3 + 4 + 5 = 12. Processing sums all six
  // stages = 21.
  EXPECT_DOUBLE_EQ(timings.totalInferenceSeconds(), 12);
  EXPECT_DOUBLE_EQ(timings.totalProcessingSeconds(), 21);
  const auto percentages = timings.stagePercentages();
  ASSERT_EQ(percentages.size(), 6U);
  // Post processing takes 6 / 21 x 100 = 28.571 percent, the largest share, so it is also the
  // bottleneck.
  EXPECT_NEAR(percentages.at("Post Processing"), 28.5714, 1e-3);
  EXPECT_NEAR(percentages.at("Model Compilation"), 100.0 / 21, 1e-9);
  EXPECT_EQ(timings.bottleneckStage(), "Post Processing");

  struct Row {
    std::vector<double> stages;
    std::string bottleneck;
    bool percentages;
  };
  // Each row gives six stage times, the expected bottleneck, and whether stagePercentages is
  // non-empty. A zero, NaN or negative total (-3 + 1 = -2) yields no percentages, while a
  // bottleneck is still named.
  const std::vector<Row> rows{
      {{0, 0, 0, 0, 0, 0}, "Model Compilation", false},
      {{0, 5, 5, 1, 1, 1}, "Audio Loading", true},  // the earlier of equal maxima
      {{NAN, 1, 0, 0, 0, 0}, "Model Compilation", false},  // NaN never loses or wins
      {{0, 0, 0, 0, 2, 1}, "Speaker Clustering", true},
      {{-3, 1, 0, 0, 0, 0}, "Audio Loading", false},  // a negative total
  };
  // The bottleneck is the stage with the most seconds. In the zero row the first stage wins, and
  // in the clustering row 2 beats post processing's 1.
  for (const auto& row : rows) {
    const PipelineTimings t(row.stages[0], row.stages[1], row.stages[2], row.stages[3], row.stages[4], row.stages[5]);
    EXPECT_EQ(t.bottleneckStage(), row.bottleneck) << row.stages[0] << " " << row.stages[1];
    EXPECT_EQ(!t.stagePercentages().empty(), row.percentages) << row.bottleneck;
  }
}

// toJSON writes the six stages and then both totals, in that order. fromJSON takes the totals as
// stored rather than recomputing them.
TEST(PipelineTimings, JSONKeepsTheTotalsAsWrittenAndNeedsEveryKey) {
  const PipelineTimings timings(1, 2, 3, 4, 5, 6.5);
  const auto encoded = nlohmann::ordered_json::parse(timings.toJSON());
  std::vector<std::string> keys;
  for (const auto& item : encoded.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"modelCompilationSeconds", "audioLoadingSeconds", "segmentationSeconds",
                                            "embeddingExtractionSeconds", "speakerClusteringSeconds",
                                            "postProcessingSeconds", "totalInferenceSeconds",
                                            "totalProcessingSeconds"}));
  EXPECT_EQ(PipelineTimings::fromJSON(timings.toJSON()), timings);

  // Totals that disagree with the stages (12 and 21) decode as 99 and 100, and the stage values
  // stay as encoded.
  auto disagreeing = encoded;
  disagreeing["totalInferenceSeconds"] = 99.0;
  disagreeing["totalProcessingSeconds"] = 100.0;
  const auto decoded = PipelineTimings::fromJSON(disagreeing.dump());
  EXPECT_DOUBLE_EQ(decoded.totalInferenceSeconds(), 99);
  EXPECT_DOUBLE_EQ(decoded.totalProcessingSeconds(), 100);
  EXPECT_DOUBLE_EQ(decoded.segmentationSeconds(), 3);

  // Each of the eight keys is removed in turn, and every removal must raise JSONError of kind
  // keyNotFound.
  for (const auto& item : encoded.items()) {
    auto missing = encoded;
    missing.erase(item.key());
    EXPECT_EQ(testsupport::expectError<platform::JSONError>([&] { PipelineTimings::fromJSON(missing.dump()); },
                                                            &platform::JSONError::kind),
              platform::JSONError::Kind::keyNotFound)
        << item.key();
  }
  // Empty text, an array, a string where a number belongs, truncated JSON and null must each raise
  // JSONError.
  const std::vector<std::string> malformed{"", "[1, 2]", "{\"modelCompilationSeconds\": \"1\"}", "{", "null"};
  for (const auto& text : malformed) {
    EXPECT_TRUE(testsupport::expectError<platform::JSONError>([&] { PipelineTimings::fromJSON(text); })) << text;
  }
}

// The round trip must be exact field for field, including a float as small as 3e-7 and the double
// rho values. speakerId must be the first key written.
TEST(ChunkEmbedding, JSONRoundTripsFieldForFieldAndNeedsEveryKey) {
  const ChunkEmbedding embedding{.speakerId = "S2",
                                 .chunkIndex = 7,
                                 .speakerIndex = 1,
                                 .startTimeSeconds = 14.0,
                                 .endTimeSeconds = 24.0,
                                 .embedding256 = {0.25F, -1.5F, 3.0e-7F},
                                 .rho128 = {0.1, -2.0}};
  EXPECT_EQ(ChunkEmbedding::fromJSON(embedding.toJSON()), embedding);
  const auto encoded = nlohmann::ordered_json::parse(embedding.toJSON());
  EXPECT_EQ(encoded.begin().key(), "speakerId");
  for (const auto& item : encoded.items()) {
    auto missing = encoded;
    missing.erase(item.key());
    EXPECT_TRUE(testsupport::expectError<platform::JSONError>([&] { ChunkEmbedding::fromJSON(missing.dump()); }))
        << item.key();
  }
  // A non-number element, a value beyond the float range and a fractional chunkIndex are each
  // rejected rather than coerced.
  auto wrong = encoded;
  wrong["embedding256"] = nlohmann::json::array({1.0, "x"});
  EXPECT_TRUE(testsupport::expectError<platform::JSONError>([&] { ChunkEmbedding::fromJSON(wrong.dump()); }));
  wrong = encoded;
  wrong["embedding256"] = nlohmann::json::array({1e300});  // beyond a 32-bit float
  EXPECT_TRUE(testsupport::expectError<platform::JSONError>([&] { ChunkEmbedding::fromJSON(wrong.dump()); }));
  wrong = encoded;
  wrong["chunkIndex"] = 1.5;
  EXPECT_TRUE(testsupport::expectError<platform::JSONError>([&] { ChunkEmbedding::fromJSON(wrong.dump()); }));
}

// Two segments built from identical arguments get different ids. durationSeconds is end minus
// start even when negative: 1.5 - 2.0 = -0.5.
TEST(TimedSpeakerSegment, FreshIdsAndUnclampedDuration) {
  const TimedSpeakerSegment a("1", {1, 0}, 2.0F, 1.5F, 0.5F);
  const TimedSpeakerSegment b("1", {1, 0}, 2.0F, 1.5F, 0.5F);
  EXPECT_NE(a.id(), b.id());
  EXPECT_FLOAT_EQ(a.durationSeconds(), -0.5F);
  const auto text = a.id().uuidString();
  // The id text is 36 characters, with the version digit '4' at index 14, and contains no
  // lowercase hex.
  ASSERT_EQ(text.size(), 36U);
  EXPECT_EQ(text[14], '4');
  EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
  EXPECT_EQ(diarizer::UUID::fromString(text), a.id());
  // Parsing accepts lowercase hex and prints it back in uppercase.
  EXPECT_EQ(diarizer::UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")->uuidString(),
            "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // Missing hyphens, a non-hex digit, a wrong separator and empty text all parse to nothing.
  for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                          "E621E1F8-C36C-495A-93FC+0C247A3E6E5F"}) {
    EXPECT_FALSE(diarizer::UUID::fromString(bad)) << bad;
  }
}

// processingFailed appends its message after "Processing failed: " and keeps that separator when
// the message is empty.
TEST(DiarizerError, Descriptions) {
  EXPECT_EQ(DiarizerError::processingFailed("").errorDescription(), "Processing failed: ");
  EXPECT_EQ(DiarizerError::processingFailed("x").errorDescription(), "Processing failed: x");
  EXPECT_EQ(DiarizerError::notInitialized().errorDescription(),
            "Diarization system not initialized. Call initialize() first.");
  EXPECT_EQ(DiarizerError::modelDownloadFailed().errorDescription(), "Failed to download required models.");
  EXPECT_EQ(DiarizerError::embeddingExtractionFailed().errorDescription(),
            "Failed to extract speaker embedding from audio.");
}

}  // namespace
}  // namespace quenvox
