// The diarization error rate: frame grid, mapping, collar and the three error components.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "Quenvox/Diarizer/DiarizationDER.hpp"

namespace quenvox {
namespace {

using Segments = std::vector<DERSpeakerSegment>;
using Mapping = std::map<std::string, std::string>;

// Each row gives reference, hypothesis, frame step and collar, then the expected rate, its three
// components, total reference speech and the hypothesis-to-reference mapping. In the
// overlapping-reference row, 5 s are missed where one hypothesis speaker covers two reference
// speakers, and 5 s are confused; (5 + 5) / 20 gives 0.5.
TEST(DiarizationDER, ComputesTheComponentsOfThePartsExamples) {
  struct Row {
    const char* name;
    Segments ref, hyp;
    double frameStep, collar;
    double der, miss, falseAlarm, confusion, totalRefSpeech;
    Mapping mapping;
  };
  // With no reference speech the rate is 0 rather than a division by zero. A hypothesis that never
  // overlaps its reference gets no mapping and a rate of (2 + 2) / 2 = 2. The 0.5 s collar takes 1
  // s of the 20 out of scoring.
  const std::vector<Row> rows{
      {"both empty", {}, {}, 0.01, 0, 0, 0, 0, 0, 0, {}},
      {"exact", {{"A", 0, 10}, {"B", 10, 20}}, {{"x", 0, 10}, {"y", 10, 20}}, 0.01, 0, 0, 0, 0, 0, 20,
       {{"x", "A"}, {"y", "B"}}},
      {"exact, labels met the other way", {{"A", 0, 10}, {"B", 10, 20}}, {{"y", 10, 20}, {"x", 0, 10}}, 0.01, 0, 0,
       0, 0, 0, 20, {{"x", "A"}, {"y", "B"}}},
      {"collar", {{"A", 0, 10}, {"B", 10, 20}}, {{"x", 0, 10}, {"y", 10, 20}}, 0.01, 0.5, 0, 0, 0, 0, 19,
       {{"x", "A"}, {"y", "B"}}},
      {"split speaker", {{"A", 0, 10}}, {{"x", 0, 5}, {"y", 5, 10}}, 0.01, 0, 0.5, 0, 0, 5, 10, {{"x", "A"}}},
      {"overlapping reference", {{"A", 0, 10}, {"B", 5, 15}}, {{"x", 0, 15}}, 0.1, 0, 0.5, 5, 0, 5, 20,
       {{"x", "A"}}},
      {"reference only", {{"A", 0, 4}}, {}, 0.01, 0, 1, 4, 0, 0, 4, {}},
      {"hypothesis only", {}, {{"x", 1, 3}}, 0.01, 0, 0, 0, 2, 0, 0, {}},
      {"no overlap, no mapping", {{"A", 0, 2}}, {{"x", 3, 5}}, 0.01, 0, 2, 2, 2, 0, 2, {}},
      {"equal overlap: the first met is mapped", {{"A", 0, 4}}, {{"x", 0, 2}, {"y", 2, 4}}, 0.5, 0, 0.5, 0, 0, 2, 4,
       {{"x", "A"}}},
      {"coarse grid", {{"A", 1, 2}}, {}, 0.5, 0, 1, 1, 0, 0, 1, {}},
      {"empty and tiny segments paint nothing", {{"A", 2, 2}, {"A", 1.0, 1.004}, {"A", 3, 1}}, {}, 0.01, 0, 0, 0, 0,
       0, 0, {}},
  };
  for (const auto& row : rows) {
    const auto result = DiarizationDER::compute(row.ref, row.hyp, row.frameStep, row.collar);
    EXPECT_NEAR(result.der, row.der, 1e-9) << row.name;
    EXPECT_NEAR(result.miss, row.miss, 1e-9) << row.name;
    EXPECT_NEAR(result.falseAlarm, row.falseAlarm, 1e-9) << row.name;
    EXPECT_NEAR(result.confusion, row.confusion, 1e-9) << row.name;
    EXPECT_NEAR(result.totalRefSpeech, row.totalRefSpeech, 1e-9) << row.name;
    EXPECT_EQ(result.mapping, row.mapping) << row.name;
  }
}

// Each row must throw invalid_argument: a step that is not positive, a collar that is negative or
// NaN, a non-finite time, or a grid with too many frames, such as 1e12 s at 0.01 s or 1 s at
// 1e-300 s.
TEST(DiarizationDER, RefusesStepsCollarsAndTimesOutsideItsLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Segments ok{{"A", 0, 1}};
  struct Row {
    const char* name;
    Segments ref;
    double frameStep, collar;
  };
  const std::vector<Row> rows{
      {"zero step", ok, 0, 0},           {"negative step", ok, -0.01, 0},    {"NaN step", ok, nan, 0},
      {"negative collar", ok, 0.01, -1}, {"NaN collar", ok, 0.01, nan},      {"infinite end", {{"A", 0, inf}}, 0.01, 0},
      {"NaN start", {{"A", nan, 1}}, 0.01, 0}, {"grid too large", {{"A", 0, 1e12}}, 0.01, 0},
      {"tiny step", ok, 1e-300, 0},
  };
  for (const auto& row : rows) {
    EXPECT_THROW(DiarizationDER::compute(row.ref, {}, row.frameStep, row.collar), std::invalid_argument) << row.name;
  }
}

// Negative zero compares equal to zero, so it must hash equal too, and the set keeps only the A
// and B segments.
TEST(DiarizationDER, SegmentsHashAsTheyCompare) {
  const DERSpeakerSegment a{"A", 0.0, 1.0};
  const DERSpeakerSegment negativeZero{"A", -0.0, 1.0};
  EXPECT_EQ(a, negativeZero);
  EXPECT_EQ(std::hash<DERSpeakerSegment>{}(a), std::hash<DERSpeakerSegment>{}(negativeZero));
  const std::unordered_set<DERSpeakerSegment> set{a, negativeZero, {"B", 0.0, 1.0}};
  EXPECT_EQ(set.size(), 2U);
}

}  // namespace
}  // namespace quenvox
