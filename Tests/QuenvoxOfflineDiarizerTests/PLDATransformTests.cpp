/*
 * Checks PLDATransform, which validates 256-value embeddings, projects them through the PldaRho
 * model to 128 values in batches of 32 after one warm-up call, reports its psi, and scores two
 * projected rows by cosine. Each fixture call rewrites the model doubles, whose call and row
 * counts go into a shared counter object, and builds a transform with psi {1.0, 2.0}. Further
 * tests cover empty input, rows of the wrong length, a rho output of the wrong size, a failing
 * model and a cancelled token.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "OfflineModelDoubles.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Quenvox/Diarizer/Offline/Extraction/PLDATransform.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using testsupport::expectError;

class PLDATransformTest : public ::testing::Test {
 protected:
  PLDATransform make(const offlinetest::DoubleOptions& options = {}) {
    offlinetest::writeOfflineDoubles(folder_.path(), counters_, options);
    return PLDATransform(platform::MLModel::load(folder_.path() / "PldaRho.mlmodelc"), {1.0, 2.0});
  }
  // Row i is 256 zeros except row[0] = i and row[1] = 1, so after projection each row can be
  // matched to its input position.
  static std::vector<std::vector<float>> rows(std::size_t count) {
    std::vector<std::vector<float>> result;
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<float> row(256, 0.0f);
      row[0] = static_cast<float>(i);
      row[1] = 1.0f;
      result.push_back(row);
    }
    return result;
  }
  testsupport::TemporaryDirectory folder_;
  std::shared_ptr<offlinetest::DoubleCounters> counters_ = std::make_shared<offlinetest::DoubleCounters>();
};

TEST_F(PLDATransformTest, ProjectsInBatchesOfThirtyTwoAfterOneWarmup) {
  const auto transform = make();
  const auto projected = transform.transform(rows(33));
  ASSERT_EQ(projected.size(), 33u);
  for (std::size_t i = 0; i < projected.size(); ++i) {
    ASSERT_EQ(projected[i].size(), 128u);
    // With these doubles, the projection of row i starts with i + 1 and then 0. Checking every
    // index shows batching keeps the input order.
    EXPECT_EQ(projected[i][0], static_cast<double>(i) + 1.0) << i;  // input order kept
    EXPECT_EQ(projected[i][1], 0.0);
  }
  // 33 rows take one warm-up call plus batches of 32 and 1.
  EXPECT_EQ(counters_->plda, 3);        // warm-up, 32 rows, 1 row
  EXPECT_EQ(counters_->pldaRows, 34);   // the warm-up's row among them
  // The single-row overload gives the same projection as the batch path for row 0.
  EXPECT_EQ(transform.transform(rows(1)[0])[0], 1.0);
  EXPECT_EQ(transform.psi(), (std::vector<double>{1.0, 2.0}));
}

TEST_F(PLDATransformTest, EmptyInputRunsNoModelAndBadRowsAreRefusedFirst) {
  const auto transform = make();
  // An empty batch returns at once without a warm-up call.
  EXPECT_TRUE(transform.transform(std::vector<std::vector<float>>{}).empty());
  auto input = rows(40);
  // Only row 35 is short, and it lies in the second batch of 32. The zero call count below shows
  // every row is checked before the first model call.
  input[35].resize(255);
  const auto error = expectError<OfflineDiarizationError>([&] { transform.transform(input); });
  ASSERT_TRUE(error);
  // The batch message says "embeddings" and the single-row one "embedding". localizedDescription
  // adds the configuration prefix that message() leaves out.
  EXPECT_EQ(error->localizedDescription(), "Invalid configuration: Expected 256-dim embeddings, got 255");
  const auto single = expectError<OfflineDiarizationError>([&] { transform.transform(std::vector<float>(3)); });
  ASSERT_TRUE(single);
  EXPECT_EQ(single->message(), "Expected 256-dim embedding, got 3");
  EXPECT_EQ(counters_->plda, 0);
}

TEST_F(PLDATransformTest, RefusesARhoOfAnotherSize) {
  // With 127 values per row, a batch of 2 yields 254 values where 2 × 128 = 256 are required.
  const auto transform = make({.rhoValues = 127});
  const auto error = expectError<OfflineDiarizationError>([&] { transform.transform(rows(2)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "PldaRho output holds 254 values, expected 256 float32 values");
}

TEST_F(PLDATransformTest, AFailingModelReachesTheCallerAfterTheLoggedWarmup) {
  testsupport::ScopedLogCapture log;
  const auto transform = make({.pldaFailure = "no projection"});
  // The warm-up's failure is only logged, but the same failure in the real call is thrown to the
  // caller.
  EXPECT_THROW(transform.transform(rows(1)), std::exception);
  EXPECT_TRUE(log->logged("PLDA warmup skipped due to error: "));
  platform::CancellationSource source;
  source.cancel();
  const auto healthy = make();
  // The token is already cancelled before the call, so no projection runs.
  EXPECT_THROW(healthy.transform(rows(1), source.token()), platform::CancellationError);
}

TEST_F(PLDATransformTest, ScoresCosinesOfFullLengthRowsOnly) {
  const auto transform = make();
  std::vector<double> a(128, 0.0), b(128, 0.0);
  a[0] = 3;
  a[1] = 4;
  b[0] = 1;
  EXPECT_NEAR(transform.score(a, a), 1.0, 1e-15);
  // For a = (3, 4) and b = (1, 0), the cosine is 3 / (5 × 1) = 0.6.
  EXPECT_NEAR(transform.score(a, b), 0.6, 1e-15);
  // A zero-length vector scores 0 rather than dividing by zero.
  EXPECT_EQ(transform.score(a, std::vector<double>(128, 0.0)), 0.0);
  // Rows must hold exactly 128 values, so 127 or 129 values score 0 even when the vectors match.
  EXPECT_EQ(transform.score(std::vector<double>(127, 1.0), std::vector<double>(127, 1.0)), 0.0);
  EXPECT_EQ(transform.score(a, std::vector<double>(129, 1.0)), 0.0);
}

}  // namespace
}  // namespace quenvox
