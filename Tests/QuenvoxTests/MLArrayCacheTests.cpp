/*
 * Checks MLArrayCache, which lends out arrays keyed by shape and data type and takes them back for
 * reuse, last in first out. The cache keeps arrays within one budget of 100 that is shared evenly
 * among the keys it has seen, and prewarm fills keys up front. The file also checks that
 * ZeroCopyFeatureProvider and ZeroCopyDiarizerFeatureProvider pass arrays from one output into the
 * next input under new names by pointer. Finally, it checks that compatPrediction runs a model on
 * such a chained provider.
 */
#include "Quenvox/Shared/MLArrayCache.hpp"

#include <gtest/gtest.h>

#include <set>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/Shared/MLModelCompatPrediction.hpp"
#include "Quenvox/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using quenvox::MLArrayCache;
using Shape = std::vector<std::int64_t>;
using Array = std::shared_ptr<MLMultiArray>;

constexpr auto f32 = MLMultiArrayDataType::float32;

// Returns `count` arrays of a shape, then takes `count` back and tells how many of them were
// arrays that had been returned.
std::size_t keptAfterReturning(MLArrayCache& cache, const Shape& shape, std::size_t count) {
  // These are the raw addresses of the returned arrays. arrays keeps each of them alive for the
  // whole call, so no fresh allocation can take one of these addresses.
  std::set<MLMultiArray*> returned;
  std::vector<Array> arrays;
  for (std::size_t i = 0; i < count; ++i) arrays.push_back(MLMultiArray::make(shape, f32));
  for (auto& array : arrays) {
    returned.insert(array.get());
    cache.returnArray(array);
  }
  std::size_t kept = 0;
  std::vector<Array> taken;  // held, so a new allocation cannot reuse a freed address
  for (std::size_t i = 0; i < count; ++i) {
    taken.push_back(cache.getArray(shape, f32));
    // A taken array counts as kept only if its address is one that was returned; any other is a
    // new allocation.
    kept += returned.count(taken.back().get());
  }
  return kept;
}

TEST(MLArrayCache, ReusesReturnedArraysLastInFirstOut) {
  MLArrayCache cache;
  const auto fresh = cache.getArray({1, 20}, f32);
  // A row of 20 float32 values is laid out with a stride of 32.
  EXPECT_EQ(fresh->strides(), (Shape{32, 1}));  // aligned layout
  EXPECT_EQ(fresh->value(0), 0);
  fresh->setValue(0, 42);
  auto second = cache.getArray({1, 20}, f32);
  cache.returnArray(fresh);
  cache.returnArray(second);
  // Last in, first out: second was returned last, so it comes back first, and fresh comes after
  // it.
  EXPECT_EQ(cache.getArray({1, 20}, f32), second);
  const auto again = cache.getArray({1, 20}, f32);
  EXPECT_EQ(again, fresh);
  EXPECT_EQ(again->value(0), 42);  // contents are not cleared
  // Data type and shape are both part of the key, so neither float16 nor shape {20, 1} gets a
  // float32 {1, 20} array.
  EXPECT_NE(cache.getArray({1, 20}, MLMultiArrayDataType::float16), fresh);
  cache.returnArray(again);
  EXPECT_NE(cache.getArray({20, 1}, f32), again);
}

TEST(MLArrayCache, SharesTheBudgetOfOneHundredOverTheKeys) {
  {
    MLArrayCache cache;
    // With one key the whole budget of 100 applies, so one of the 101 returned arrays is dropped.
    EXPECT_EQ(keptAfterReturning(cache, {1, 8}, 101), 100u);
  }
  {
    MLArrayCache cache;
    cache.returnArray(MLMultiArray::make({2}, f32));  // a second key
    // Two keys split the budget, 100 / 2 = 50 each; three keys below give 100 / 3 = 33, rounded
    // down.
    EXPECT_EQ(keptAfterReturning(cache, {1, 8}, 60), 50u);
  }
  {
    MLArrayCache cache;
    cache.returnArray(MLMultiArray::make({2}, f32));
    cache.returnArray(MLMultiArray::make({3}, f32));
    EXPECT_EQ(keptAfterReturning(cache, {1, 8}, 40), 33u);
  }
  {
    // A key emptied by getArray still counts; 101 keys leave room for nothing.
    MLArrayCache cache;
    for (int k = 1; k <= 101; ++k) {
      cache.returnArray(MLMultiArray::make({k}, f32));
      cache.getArray({k}, f32);
    }
    // 100 / 101 rounds down to 0, so no array is kept. After clear, the keys are gone and the full
    // budget applies again.
    EXPECT_EQ(keptAfterReturning(cache, {1, 8}, 1), 0u);
    cache.clear();
    EXPECT_EQ(keptAfterReturning(cache, {1, 8}, 3), 3u);
  }
}

TEST(MLArrayCache, PrewarmsUpToFiveArraysPerShape) {
  const struct {
    std::size_t pairs;
    std::size_t perPair;
  } cases[] = {{1, 5}, {20, 5}, {21, 4}, {25, 4}, {26, 3}, {33, 3}, {34, 2}, {50, 2}, {51, 1}, {100, 1}, {150, 0}};
  for (const auto& c : cases) {
    std::vector<std::pair<Shape, MLMultiArrayDataType>> shapes;
    for (std::size_t i = 0; i < c.pairs; ++i) shapes.emplace_back(Shape{static_cast<std::int64_t>(i) + 1, 4}, f32);
    MLArrayCache cache;
    cache.prewarm(shapes);
    EXPECT_EQ(cache.cachedCount({1, 4}, f32), c.perPair) << c.pairs;
    // Both the first and the last shape are checked, so warming has to reach the end of the list.
    EXPECT_EQ(cache.cachedCount({static_cast<std::int64_t>(c.pairs), 4}, f32), c.perPair) << c.pairs;
  }
  // A duplicate pair replaces the list made for its earlier occurrence (and what was cached).
  MLArrayCache cache;
  const auto marker = MLMultiArray::make({7}, f32);
  cache.returnArray(marker);
  cache.prewarm({{{7}, f32}, {{7}, f32}});
  // The count is five, not six, because the marker and the first occurrence's arrays are gone.
  EXPECT_EQ(cache.cachedCount({7}, f32), 5u);
  std::vector<Array> taken;
  for (int i = 0; i < 5; ++i) taken.push_back(cache.getArray({7}, f32));
  EXPECT_TRUE(std::none_of(taken.begin(), taken.end(), [&](const Array& a) { return a == marker; }));
  // A shape that cannot be allocated is skipped; the others are still warmed.
  cache.prewarm({{{1LL << 40, 1LL << 30}, f32}, {{9}, f32}});
  EXPECT_EQ(cache.cachedCount({1LL << 40, 1LL << 30}, f32), 0u);
  EXPECT_EQ(cache.cachedCount({9}, f32), 5u);
}

TEST(MLArrayCache, SharedCacheIsOneInstance) {
  EXPECT_EQ(&quenvox::sharedMLArrayCache(), &quenvox::sharedMLArrayCache());
  // The shared instance carries the same budget of 100 as the fresh caches above.
  EXPECT_EQ(quenvox::sharedMLArrayCache().maxCacheSize(), 100);
}

TEST(ZeroCopyFeatureProvider, ChainsOutputsWithoutCopying) {
  const auto array = MLMultiArray::make({1, 4}, f32);
  const platform::MLDictionaryFeatureProvider output({{"encoder", MLFeatureValue(array)}});
  // Renames the output feature encoder to encoder_output, and the result holds the very same array
  // pointer.
  const auto chained = quenvox::ZeroCopyFeatureProvider::chain(output, "encoder", "encoder_output");
  ASSERT_TRUE(chained);
  EXPECT_EQ(chained->featureNames(), std::set<std::string>{"encoder_output"});
  EXPECT_EQ(chained->featureValue("encoder_output")->multiArrayValue(), array);
  // Chaining a name the output lacks gives an empty result, and an empty provider answers no name.
  EXPECT_FALSE(quenvox::ZeroCopyFeatureProvider::chain(output, "missing", "x"));
  EXPECT_FALSE(quenvox::ZeroCopyFeatureProvider({}).featureValue("anything"));

  const auto extra = MLMultiArray::make({1}, f32);
  // When the extras hold the target name, the chained array replaces that extra, while other
  // extras such as mask are kept.
  const auto diarizer = quenvox::ZeroCopyDiarizerFeatureProvider::chain(
      output, "encoder", "x", {{"x", MLFeatureValue::withInt64(1)}, {"mask", MLFeatureValue(extra)}});
  ASSERT_TRUE(diarizer);
  EXPECT_EQ(diarizer->featureNames(), (std::set<std::string>{"mask", "x"}));
  EXPECT_EQ(diarizer->featureValue("x")->multiArrayValue(), array);  // chained value wins
  EXPECT_FALSE(quenvox::ZeroCopyDiarizerFeatureProvider::chain(output, "missing", "x", {}));

  const std::vector<Array> waveforms = {MLMultiArray::make({1}, f32), MLMultiArray::make({1}, f32), MLMultiArray::make({1}, f32)};
  const std::vector<Array> masks = {MLMultiArray::make({1}, f32), MLMultiArray::make({1}, f32)};
  // Three waveforms and two masks yield two providers, paired only up to the shorter list. Each
  // provider has exactly a waveform feature and a mask feature.
  const auto batch = quenvox::ZeroCopyDiarizerFeatureProvider::batchProvider(waveforms, masks);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[1]->featureValue("waveform")->multiArrayValue(), waveforms[1]);
  EXPECT_EQ(batch[1]->featureValue("mask")->multiArrayValue(), masks[1]);
  EXPECT_EQ(batch[1]->featureNames().size(), 2u);
}

TEST(CompatPrediction, ChainsOneModelIntoTheNext) {
  testsupport::TemporaryDirectory folder;
  const auto model = platform::MLModel::load(testsupport::writeBundle(
      folder.path(), "Double.mlmodelc", {testsupport::arrayFeature("x", {1, 2})},
      {testsupport::arrayFeature("y", {1, 2})},
      [](const platform::FunctionModelCall& call) {
        const auto x = call.input("x");
        auto y = MLMultiArray::make(x->shape(), f32);
        // The test model doubles every element of x into y.
        for (std::int64_t i = 0; i < x->count(); ++i) y->setValue(i, 2 * x->value(i));
        return std::map<std::string, MLFeatureValue>{{"y", MLFeatureValue(y)}};
      }));

  const auto x = MLMultiArray::make({1, 2}, f32);
  // x is {0, 3}, so one pass gives y = {0, 6}, and chaining y back in as x gives {0, 12}.
  x->setValue(1, 3);
  const auto first = quenvox::compatPrediction(
      *model, std::make_shared<quenvox::ZeroCopyFeatureProvider>(std::map<std::string, MLFeatureValue>{{"x", MLFeatureValue(x)}}), {});
  const auto second = quenvox::compatPrediction(*model, quenvox::ZeroCopyFeatureProvider::chain(*first, "y", "x"), {});
  EXPECT_EQ(second->featureValue("y")->multiArrayValue()->value(1), 12);
  // A provider without the model's input x makes compatPrediction throw MLModelError.
  EXPECT_THROW(quenvox::compatPrediction(*model, std::make_shared<quenvox::ZeroCopyFeatureProvider>(
                                                     std::map<std::string, MLFeatureValue>{}),
                                         {}),
               platform::MLModelError);
}

}  // namespace
