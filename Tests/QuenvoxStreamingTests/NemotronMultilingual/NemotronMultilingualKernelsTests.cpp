// The chunk kernels over arrays of every layout a model may answer with: carried mel frames,
// encoder-frame gathers, the decoder-output slice and the shared argmax, read through strides and
// element types, refusing what they cannot read instead of overrunning it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualKernels.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Support/AllocationCounting.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Streaming/StreamingModelDoubles.hpp"

namespace quenvox {
namespace {

using namespace NemotronMultilingualKernels;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;
using testsupport::laidOutArray;

// Gives each (row, column) a value that names its position, so a misplaced copy shows: (3, 7)
// gives 3007. The largest used here, band 127 at frame 639, is 127639, an integer float32 holds
// exactly, so the equality checks are exact.
float coded(std::int64_t row, std::int64_t column) { return static_cast<float>(row * 1000 + column); }
// Codes a float16 holds exactly (integers up to 2048), for up to 64 columns.
float halfCoded(std::int64_t row, std::int64_t column) { return static_cast<float>(row * 64 + column); }

// Reads element (row, column) of a [1, rows, columns] array by its contiguous row-major index, row
// * columns + column, ignoring strides. It is applied only to arrays the kernels return, so it
// also holds them to that layout.
float at(const MLMultiArray& a, std::int64_t row, std::int64_t column) {
  return static_cast<float>(a.value(row * a.shape()[2] + column));
}

// Runs the call and returns the kind of ASRError it threw. A call that throws none yields
// notInitialized, a kind no check in this file expects, so a call that is accepted fails the check
// instead of passing it.
ASRError::Kind kindOf(const std::function<void()>& call) {
  return testsupport::expectError<ASRError>(call, &ASRError::kind).value_or(ASRError::Kind::notInitialized);
}

TEST(MultilingualMelKernels, TheFirstChunkStartsAfterNineZeroFrames) {
  const auto chunk = laidOutArray({1, 128, 113}, coded);  // a full chunk: 112 mel frames and one more
  // 121 input frames, 128 bands and 9 carried frames. With no cache the nine leading frames are
  // zero and 121 - 9 = 112 chunk frames follow, so the chunk's 113th frame is not in this input.
  const auto input = prependMelCachePure(nullptr, *chunk, 121, 128, 9);
  ASSERT_EQ(input->shape(), (Shape{1, 128, 121}));
  for (const std::int64_t band : {0, 77, 127}) {
    for (std::int64_t frame = 0; frame < 9; ++frame) EXPECT_EQ(at(*input, band, frame), 0);
    for (std::int64_t frame = 9; frame < 121; ++frame) EXPECT_EQ(at(*input, band, frame), coded(band, frame - 9));
  }
}

TEST(MultilingualMelKernels, ShortAndLongChunksCarryTheirLastFrames) {
  // Five frames: all of them are carried, into frames 0 to 4 of the next input; 5 to 8 stay zero.
  const auto shortChunk = laidOutArray({1, 128, 5}, coded);
  const auto carried = extractMelCachePure(*shortChunk, 128, 9);
  ASSERT_EQ(carried->shape(), (Shape{1, 128, 5}));
  // The next chunk holds negated codes, so an input frame taken from it can never be mistaken for
  // a carried one.
  const auto next = laidOutArray({1, 128, 113}, [](std::int64_t band, std::int64_t frame) { return -coded(band, frame); });
  const auto input = prependMelCachePure(carried.get(), *next, 121, 128, 9);
  for (std::int64_t frame = 0; frame < 5; ++frame) EXPECT_EQ(at(*input, 3, frame), coded(3, frame));
  for (std::int64_t frame = 5; frame < 9; ++frame) EXPECT_EQ(at(*input, 3, frame), 0);
  // Input frame 9 is the next chunk's frame 0: the chunk starts after the nine carry slots,
  // however few of them the cache fills.
  EXPECT_EQ(at(*input, 3, 9), -coded(3, 0));

  // Two hundred frames: the input takes the first 112, the cache keeps 191 to 199.
  const auto longChunk = laidOutArray({1, 128, 200}, coded);
  const auto longInput = prependMelCachePure(nullptr, *longChunk, 121, 128, 9);
  // Input frame 120 holds chunk frame 120 - 9 = 111, the last of the 112 that fit.
  EXPECT_EQ(at(*longInput, 127, 120), coded(127, 111));
  const auto tail = extractMelCachePure(*longChunk, 128, 9);
  ASSERT_EQ(tail->shape(), (Shape{1, 128, 9}));
  // The tail is the chunk's last nine frames: 200 - 9 = 191 through 199.
  for (std::int64_t frame = 0; frame < 9; ++frame) EXPECT_EQ(at(*tail, 127, frame), coded(127, 191 + frame));

  // A chunk shorter than the input leaves the input's tail zero.
  const auto input5 = prependMelCachePure(nullptr, *shortChunk, 121, 128, 9);
  // The five chunk frames fill input frames 9 to 13, so frame 13 holds chunk frame 4 and frame 14
  // is the first one left zero.
  EXPECT_EQ(at(*input5, 1, 13), coded(1, 4));
  EXPECT_EQ(at(*input5, 1, 14), 0);
}

TEST(MultilingualMelKernels, ChunksAreReadThroughTheirStridesAndElementType) {
  // Band-minor storage: (0, band, frame) lies at frame x 16 + band.
  const auto transposed = laidOutArray({1, 16, 24}, halfCoded, MLMultiArrayDataType::float32, Shape{16 * 24, 1, 16});
  const auto half = laidOutArray({1, 16, 24}, halfCoded, MLMultiArrayDataType::float16);
  const auto contiguous = laidOutArray({1, 16, 24}, halfCoded);
  // The reference comes from contiguous float32 storage. Every halfCoded value here is at most 15
  // * 64 + 23 = 983, exact in float16, so the float16 chunk must match it element for element.
  const auto expected = prependMelCachePure(nullptr, *contiguous, 20, 16, 4);
  for (const auto& chunk : {transposed, half}) {
    const auto input = prependMelCachePure(nullptr, *chunk, 20, 16, 4);
    for (std::int64_t i = 0; i < input->count(); ++i) ASSERT_EQ(input->value(i), expected->value(i)) << i;
    const auto carried = extractMelCachePure(*chunk, 16, 4);
    // The carried cache's last frame, 3, is chunk frame 24 - 1 = 23, read through the chunk's own
    // layout.
    EXPECT_EQ(at(*carried, 15, 3), halfCoded(15, 23));
  }
}

TEST(MultilingualMelKernels, MelsWithMoreBandsThanTheEncoderTakesGiveTheirFirstBands) {
  // The encoder takes 16 bands, 20 frames, 4 of them carried. Band-minor storage puts the extra
  // bands between the ones read, so a copy that strides by the wrong band count shows.
  const struct {
    std::int64_t chunkBands, cacheBands;
    bool bandMinor;
  } cases[] = {{16, 16, false}, {20, 16, false}, {16, 24, false}, {20, 24, false}, {20, 24, true}};
  const auto cached = [](std::int64_t band, std::int64_t frame) { return -coded(band, frame); };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.chunkBands) + " chunk bands, " + std::to_string(c.cacheBands) + " cache bands" +
                 (c.bandMinor ? ", band-minor" : ""));
    // Band-minor strides for a bands x frames array, with band stride 1 and frame stride equal to
    // the band count. Otherwise nullopt leaves laidOutArray's default layout.
    const auto strides = [&](std::int64_t bands, std::int64_t frames) {
      return c.bandMinor ? std::optional<Shape>(Shape{bands * frames, 1, bands}) : std::nullopt;
    };
    const auto chunk = laidOutArray({1, c.chunkBands, 24}, coded, MLMultiArrayDataType::float32, strides(c.chunkBands, 24));
    const auto cache = laidOutArray({1, c.cacheBands, 3}, cached, MLMultiArrayDataType::float32, strides(c.cacheBands, 3));

    // The cache has three frames, one fewer than the four carry slots. Its frames land in input
    // frames 0 to 2 and slot 3 stays zero, as the loops below check.
    const auto input = prependMelCachePure(cache.get(), *chunk, 20, 16, 4);
    ASSERT_EQ(input->shape(), (Shape{1, 16, 20}));
    for (std::int64_t band = 0; band < 16; ++band) {
      for (std::int64_t frame = 0; frame < 3; ++frame) ASSERT_EQ(at(*input, band, frame), cached(band, frame)) << band;
      ASSERT_EQ(at(*input, band, 3), 0) << band;
      // The chunk fills the remaining 20 - 4 = 16 input frames with chunk frames 0 to 15.
      for (std::int64_t frame = 4; frame < 20; ++frame) ASSERT_EQ(at(*input, band, frame), coded(band, frame - 4)) << band;
    }

    const auto tail = extractMelCachePure(*chunk, 16, 4);
    ASSERT_EQ(tail->shape(), (Shape{1, 16, 4}));
    for (std::int64_t band = 0; band < 16; ++band) {
      // The tail is chunk frames 24 - 4 = 20 to 23, and only the first 16 of the chunk's bands,
      // however many it stores.
      for (std::int64_t frame = 0; frame < 4; ++frame) ASSERT_EQ(at(*tail, band, frame), coded(band, 20 + frame)) << band;
    }
  }
}

TEST(MultilingualMelKernels, ArraysTheyCannotReadAreRefused) {
  const auto chunk = laidOutArray({1, 16, 24}, coded);
  const auto integers = laidOutArray({1, 16, 24}, coded, MLMultiArrayDataType::int32);
  const auto doubles = laidOutArray({1, 16, 24}, coded, MLMultiArrayDataType::float64);
  const auto otherBands = laidOutArray({1, 8, 24}, coded);
  const auto flat = laidOutArray({16, 24}, coded);
  // Every entry must be refused with processingFailed instead of being read past its array. The
  // int32 and float64 chunks show that only float32 and float16 elements are read.
  const std::function<void()> calls[] = {
      [&] { prependMelCachePure(nullptr, *integers, 20, 16, 4); },
      [&] { prependMelCachePure(nullptr, *doubles, 20, 16, 4); },
      [&] { prependMelCachePure(nullptr, *otherBands, 20, 16, 4); },
      [&] { prependMelCachePure(otherBands.get(), *chunk, 20, 16, 4); },  // a cache of another geometry
      [&] { prependMelCachePure(nullptr, *flat, 20, 16, 4); },
      [&] { prependMelCachePure(nullptr, *chunk, 4, 16, 4); },  // no frame left for the chunk
      [&] { extractMelCachePure(*integers, 16, 4); },
      [&] { extractMelCachePure(*otherBands, 16, 4); },  // fewer bands than the encoder takes
  };
  for (const auto& call : calls) EXPECT_EQ(kindOf(call), ASRError::Kind::processingFailed);
}

TEST(MultilingualFrameKernels, EncoderFramesAreGatheredThroughStrides) {
  // "encoded" [1, D, T]: features on dimension 1. Contiguous, padded rows, and float16.
  const std::shared_ptr<MLMultiArray> layouts[] = {
      laidOutArray({1, 6, 3}, halfCoded),
      laidOutArray({1, 6, 3}, halfCoded, MLMultiArrayDataType::float32, Shape{6 * 5, 5, 1}),
      laidOutArray({1, 6, 3}, halfCoded, MLMultiArrayDataType::float32, Shape{18, 1, 6}),
      laidOutArray({1, 6, 3}, halfCoded, MLMultiArrayDataType::float16),
  };
  // The four layouts are contiguous; rows padded to five elements ({30, 5, 1}) with only three
  // frames used; feature-minor ({18, 1, 6}); and float16.
  for (const auto& encoded : layouts) {
    auto step = MLMultiArray::make({1, 6, 1}, MLMultiArrayDataType::float32);
    // fillEncoderStep writes frame 2 into a buffer the caller made, while extractEncoderStep
    // returns a new array. Both must give feature d the value d * 64 + 2.
    fillEncoderStep(*step, *encoded, 2);
    const auto extracted = extractEncoderStep(*encoded, 2);
    ASSERT_EQ(extracted->shape(), (Shape{1, 6, 1}));
    for (std::int64_t d = 0; d < 6; ++d) {
      EXPECT_EQ(step->value(d), halfCoded(d, 2));
      EXPECT_EQ(extracted->value(d), halfCoded(d, 2));
    }
  }
  // "encoder_proj" [1, T, P]: frames on dimension 1.
  const std::shared_ptr<MLMultiArray> projections[] = {
      laidOutArray({1, 3, 640}, coded),
      laidOutArray({1, 3, 640}, coded, MLMultiArrayDataType::float32, Shape{3 * 700, 700, 1}),
      laidOutArray({1, 3, 640}, coded, MLMultiArrayDataType::float16),
  };
  // The projections are contiguous, padded to 700 elements per frame with 640 read, and float16.
  for (const auto& projection : projections) {
    auto step = MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32);
    fillEncoderProjStep(*step, *projection, 1);
    const auto extracted = extractEncoderProjStep(*projection, 1);
    ASSERT_EQ(extracted->shape(), (Shape{1, 1, 640}));
    for (const std::int64_t p : {0, 511, 639}) {  // frame 1 holds 1000 to 1639, exact in float16 too
      EXPECT_EQ(step->value(p), coded(1, p));
      EXPECT_EQ(extracted->value(p), coded(1, p));
    }
  }
}

TEST(MultilingualFrameKernels, FillingTheStepBuffersAllocatesNothing) {
  const auto encoded = laidOutArray({1, 1024, 14}, coded);
  const auto projection = laidOutArray({1, 14, 640}, coded, MLMultiArrayDataType::float16);
  auto step = MLMultiArray::make({1, 1024, 1}, MLMultiArrayDataType::float32);
  auto projected = MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32);
  // Allocations are counted only across the loop. The arrays are made beforehand, so anything
  // counted comes from the fill kernels, including the float16 conversion of the projection.
  const auto before = testsupport::allocationCount();
  for (std::int64_t t = 0; t < 14; ++t) {
    fillEncoderStep(*step, *encoded, t);
    fillEncoderProjStep(*projected, *projection, t);
  }
  EXPECT_EQ(testsupport::allocationCount() - before, 0);
}

TEST(MultilingualFrameKernels, AFrameThatDoesNotFitItsBufferIsRefusedBeforeAnythingIsWritten) {
  const auto encoded = laidOutArray({1, 6, 3}, coded);
  // Four features, where the encoder frame has six.
  auto small = MLMultiArray::make({1, 4, 1}, MLMultiArrayDataType::float32);
  auto integers = MLMultiArray::make({1, 6, 1}, MLMultiArrayDataType::int32);
  auto right = MLMultiArray::make({1, 6, 1}, MLMultiArrayDataType::float32);
  const auto projection = laidOutArray({1, 3, 512}, coded);
  auto projected = MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32);
  // Frames stored as int32, which the fill refuses instead of converting.
  const auto integerFrames = laidOutArray({1, 6, 3}, coded, MLMultiArrayDataType::int32);
  const std::function<void()> calls[] = {
      [&] { fillEncoderStep(*small, *encoded, 0); },          // a wider frame than the buffer
      [&] { fillEncoderStep(*integers, *encoded, 0); },
      [&] { fillEncoderStep(*right, *encoded, 3); },          // no such frame
      [&] { fillEncoderStep(*right, *encoded, -1); },
      [&] { fillEncoderStep(*right, *integerFrames, 0); },    // int32 storage is no float data
      [&] { fillEncoderProjStep(*projected, *projection, 0); },  // 512 wide, the buffer 640
      [&] { extractEncoderProjStep(*projection, 3); },
      [&] { extractEncoderStep(*integerFrames, 0); },
  };
  for (const auto& call : calls) EXPECT_EQ(kindOf(call), ASRError::Kind::processingFailed);
  // The buffers must still hold zeros. A copy begun before the refusal would leave codes such as
  // coded(1, 0) = 1000 behind.
  for (std::int64_t i = 0; i < small->count(); ++i) EXPECT_EQ(small->value(i), 0);
  for (std::int64_t i = 0; i < projected->count(); ++i) EXPECT_EQ(projected->value(i), 0);
}

TEST(MultilingualFrameKernels, TheDecoderOutputsFirstTimeStep) {
  const auto output = laidOutArray({1, 640, 3}, coded, MLMultiArrayDataType::float16);
  // Time step 0 of a float16 [1, 640, 3] output becomes a new float32 [1, 640, 1] array. value(1)
  // is channel 1 at step 0, so it equals coded(1, 0) = 1000.
  const auto step = sliceDecoderOutput(*output);
  ASSERT_EQ(step->shape(), (Shape{1, 640, 1}));
  EXPECT_EQ(step->dataType(), MLMultiArrayDataType::float32);
  EXPECT_EQ(step->value(1), coded(1, 0));
  // An output with no time steps has no first step to slice, so it is refused.
  EXPECT_EQ(kindOf([] { sliceDecoderOutput(*MLMultiArray::make({1, 640, 0}, MLMultiArrayDataType::float32)); }),
            ASRError::Kind::processingFailed);
}

TEST(MultilingualFrameKernels, ArgmaxTakesTheFirstOfEqualScoresAndNeverANaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> scores;
    std::int64_t best;
  };
  // Ties go to the lowest index, so {1, 3, 3, 2} gives 1. NaN is skipped, so {nan, -inf} gives the
  // -inf at index 1. Index 0 comes back from an all-NaN row.
  const Case cases[] = {
      {{1, 3, 3, 2}, 1}, {{nan, 1, 2}, 2}, {{nan, -inf}, 1}, {{-inf, -inf}, 0},
      {{nan, nan}, 0},   {{0, nan, 5, nan}, 2}, {{7}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.scores));
    const auto n = static_cast<std::int64_t>(c.scores.size());
    const auto value = [&](std::int64_t, std::int64_t i) { return c.scores[static_cast<std::size_t>(i)]; };
    // The same scores go through three layouts: contiguous rank 4; rank 3 with a last-dimension
    // stride of 2, so every other stored element is read; and float16 rank 2.
    EXPECT_EQ(StreamingArrays::argmax(*laidOutArray({1, 1, 1, n}, value), "logits"), c.best);
    EXPECT_EQ(StreamingArrays::argmax(*laidOutArray({1, 1, n}, value, MLMultiArrayDataType::float32, Shape{n * 2, n * 2, 2}),
                                      "logits"),
              c.best);
    EXPECT_EQ(StreamingArrays::argmax(*laidOutArray({1, n}, value, MLMultiArrayDataType::float16), "logits"), c.best);
  }
  // Twenty values: the vectorised path's lanes and its tail.
  std::vector<float> scores(20, 1.0f);
  // NaN sits at 3 and the maximum 4 at both 17 and 19. The answer, 17, needs the NaN ignored and
  // the first of the tied maxima kept across the vectorised lanes and the tail.
  scores[3] = std::numeric_limits<float>::quiet_NaN();
  scores[17] = scores[19] = 4.0f;
  const auto many = laidOutArray({1, 20}, [&](std::int64_t, std::int64_t i) { return scores[static_cast<std::size_t>(i)]; });
  EXPECT_EQ(StreamingArrays::argmax(*many, "logits"), 17);
  // FloatElements itself refuses int32 elements, argmax refuses float64, and an empty row has no
  // index to return.
  EXPECT_EQ(kindOf([] { StreamingArrays::FloatElements(*MLMultiArray::make({1, 4}, MLMultiArrayDataType::int32), "logits"); }),
            ASRError::Kind::processingFailed);
  EXPECT_EQ(kindOf([] { StreamingArrays::argmax(*MLMultiArray::make({1, 4}, MLMultiArrayDataType::float64), "logits"); }),
            ASRError::Kind::processingFailed);
  EXPECT_EQ(kindOf([] { StreamingArrays::argmax(*MLMultiArray::make({1, 0}, MLMultiArrayDataType::float32), "logits"); }),
            ASRError::Kind::processingFailed);
}

}  // namespace
}  // namespace quenvox
