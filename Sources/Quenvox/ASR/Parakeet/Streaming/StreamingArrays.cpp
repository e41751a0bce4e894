/*
 * Cuts tensors that models return into the small inputs the next model takes, and carries mel
 * frames from one chunk to the next. Every float read goes through a Plane or FloatElements, which
 * read each element at its own stride and widen float16 to float. Type, rank, index and size are
 * checked through refuse before any element is touched. Arrays created here come from floats() as
 * contiguous float32, so floatsOf can write them directly. argmax takes a lane-based path for
 * contiguous float32 scores and walks strided runs otherwise.
 */
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Quenvox/ASR/Parakeet/ParakeetShapes.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox::StreamingArrays {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// Joins the tensor's name and the fault with one space, e.g. "The mel cache" and "cannot keep -1
// frames" give "The mel cache cannot keep -1 frames".
[[noreturn]] void refuse(std::string_view what, const std::string& fault) {
  throw ASRError::processingFailed(std::string(what) + " " + fault);
}

// Runs before any origin or read, so read() only ever sees float or 16-bit float storage.
void requireFloats(const MLMultiArray& array, std::string_view what) {
  const auto type = array.dataType();
  if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16) {
    refuse(what, "holds " + std::string(platform::name(type)) + " elements, not float32 or float16");
  }
}

// originOffset counts elements, so it is scaled to bytes by the element size: an offset of 3 in a
// float16 array moves 6 bytes.
const char* originOf(const MLMultiArray& array) {
  return static_cast<const char*>(array.dataPointer()) +
         array.originOffset() * static_cast<std::int64_t>(platform::elementSize(array.dataType()));
}

// `offset` counts elements of the array's own type from `origin`, not bytes.
float read(const char* origin, std::int64_t offset, bool half) {
  if (half) return platform::Float16::toFloat(reinterpret_cast<const std::uint16_t*>(origin)[offset]);
  return reinterpret_cast<const float*>(origin)[offset];
}

// A [1, R, C] array seen as R rows of C values, read through its strides.
struct Plane {
  const char* origin;
  std::int64_t rows, columns, rowStride, columnStride;
  bool half;

  // Strides count elements, so row 2, column 5 with strides (40, 1) reads element 85.
  float at(std::int64_t row, std::int64_t column) const {
    return read(origin, row * rowStride + column * columnStride, half);
  }
  // out[k] = (row, first + k) for k < count.
  void copyRow(std::int64_t row, std::int64_t first, std::int64_t count, float* out) const {
    // Only float32 can be copied in bulk; float16 is widened element by element through at().
    if (!half) {
      const float* source = reinterpret_cast<const float*>(origin) + row * rowStride + first * columnStride;
      parakeet::stridedCopy(source, columnStride, out, 1, count);
      return;
    }
    for (std::int64_t k = 0; k < count; ++k) out[k] = at(row, first + k);
  }
  // out[r] = (r, column) for every row.
  void copyColumn(std::int64_t column, float* out) const {
    if (!half) {
      parakeet::stridedCopy(reinterpret_cast<const float*>(origin) + column * columnStride, rowStride, out, 1, rows);
      return;
    }
    for (std::int64_t r = 0; r < rows; ++r) out[r] = at(r, column);
  }
};

// `layout` names the dimensions for the error: "[1, D, T]".
Plane planeOf(const MLMultiArray& array, std::string_view what, std::string_view layout) {
  // The element type is checked before the shape, and the rank check makes strides[1] and
  // strides[2] valid to read.
  requireFloats(array, what);
  const auto& shape = array.shape();
  if (shape.size() != 3 || shape[0] != 1) {
    refuse(what, "must be " + std::string(layout) + ", got " + parakeet::listText(shape));
  }
  const auto& strides = array.strides();
  return {originOf(array), shape[1], shape[2], strides[1], strides[2],
          array.dataType() == MLMultiArrayDataType::float16};
}

// `steps` is the columns of a [1, D, T] plane or the rows of a [1, T, P] plane, so a negative or
// past-the-end t is refused before any read.
void requireStep(std::string_view what, std::int64_t t, std::int64_t steps, const MLMultiArray& array) {
  if (t < 0 || t >= steps) refuse(what, "has no time step " + std::to_string(t) + " in " + parakeet::listText(array.shape()));
}

// The encoder reads the first `bands` bands; a mel with more has them left out.
void requireBands(std::string_view what, const Plane& plane, std::int64_t bands) {
  if (plane.rows < bands) {
    refuse(what, "has " + std::to_string(plane.rows) + " mel bands, the encoder takes " + std::to_string(bands));
  }
}

// Assumes float32: callers pass only arrays that passed isContiguousFloats or were made by
// floats().
float* floatsOf(MLMultiArray& array) { return static_cast<float*>(array.dataPointer()) + array.originOffset(); }

bool isContiguousFloats(const MLMultiArray& array) {
  return array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous();
}

// The float32 elements of a destination the caller owns: contiguous, exactly `count` of them.
float* destinationOf(MLMultiArray& destination, std::int64_t count, std::string_view what) {
  // Only the count has to match, not the shape: a 512-band step fits a contiguous float32 [1, 512,
  // 1] or [512] alike.
  if (!isContiguousFloats(destination) || destination.count() != count) {
    refuse(what, "cannot take " + std::to_string(count) + " values: its buffer is " +
                     parakeet::listText(destination.shape()) + " of " + std::string(platform::name(destination.dataType())));
  }
  return floatsOf(destination);
}

std::shared_ptr<MLMultiArray> floats(std::vector<std::int64_t> shape) {
  return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
}

// The first index of the largest of n contiguous values. The largest is found over
// independent lanes (no chain of dependent comparisons, so the compiler vectorises it); NaN
// fails every comparison, so it is never the largest.
std::int64_t contiguousArgmax(const float* values, std::int64_t n) {
  // Example with n = 10: the lanes take indices 0 to 7 and the tail loop takes 8 and 9, then the
  // lanes are folded into `largest`. When every value is -infinity, `largest` stays -infinity and
  // index 0 matches.
  constexpr std::int64_t lanes = 8;
  float lane[lanes];
  std::fill(lane, lane + lanes, -std::numeric_limits<float>::infinity());
  std::int64_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    for (std::int64_t k = 0; k < lanes; ++k) lane[k] = values[i + k] > lane[k] ? values[i + k] : lane[k];
  }
  float largest = -std::numeric_limits<float>::infinity();
  for (; i < n; ++i) largest = values[i] > largest ? values[i] : largest;
  for (const float value : lane) largest = value > largest ? value : largest;
  // The lanes keep no positions, so a second pass finds the first index holding the largest value,
  // which gives the first index on a tie.
  for (std::int64_t index = 0; index < n; ++index) {
    if (values[index] == largest) return index;
  }
  return 0;  // every value is NaN
}

}  // namespace

// The comma expression makes requireFloats run before originOf, and the members are declared in
// this order, so the check comes first.
FloatElements::FloatElements(const MLMultiArray& array, std::string_view what)
    : array_(array),
      origin_((requireFloats(array, what), originOf(array))),
      contiguous_(array.isContiguous()),
      half_(array.dataType() == MLMultiArrayDataType::float16) {}

// A contiguous array is indexed from origin_; otherwise offsetOfLinearIndex gives the element's
// offset, read from the data pointer rather than origin_.
float FloatElements::operator[](std::int64_t index) const {
  if (contiguous_) return read(origin_, index, half_);
  return read(static_cast<const char*>(array_.dataPointer()), array_.offsetOfLinearIndex(index), half_);
}

// Returns a new [1, D, 1] array; fillTimeStep writes the same values into a buffer the caller
// reuses.
std::shared_ptr<MLMultiArray> timeStep(const MLMultiArray& source, std::int64_t t, std::string_view what) {
  const Plane plane = planeOf(source, what, "[1, D, T]");
  requireStep(what, t, plane.columns, source);
  auto step = floats({1, plane.rows, 1});
  plane.copyColumn(t, floatsOf(*step));
  return step;
}

void fillTimeStep(MLMultiArray& destination, const MLMultiArray& source, std::int64_t t, std::string_view what) {
  const Plane plane = planeOf(source, what, "[1, D, T]");
  requireStep(what, t, plane.columns, source);
  plane.copyColumn(t, destinationOf(destination, plane.rows, what));
}

// Here t selects a row, and the row's P values become a new [1, 1, P] array.
std::shared_ptr<MLMultiArray> frame(const MLMultiArray& source, std::int64_t t, std::string_view what) {
  const Plane plane = planeOf(source, what, "[1, T, P]");
  requireStep(what, t, plane.rows, source);
  auto step = floats({1, 1, plane.columns});
  plane.copyRow(t, 0, plane.columns, floatsOf(*step));
  return step;
}

void fillFrame(MLMultiArray& destination, const MLMultiArray& source, std::int64_t t, std::string_view what) {
  const Plane plane = planeOf(source, what, "[1, T, P]");
  requireStep(what, t, plane.rows, source);
  plane.copyRow(t, 0, plane.columns, destinationOf(destination, plane.columns, what));
}

// Example: N = 20, preEncodeCache = 9, a cache of 5 frames, a chunk of 16 frames. Frames 0 to 4
// come from the cache, 5 to 8 stay zero, and 9 to 19 take the chunk's first 11 frames; the chunk's
// last 5 frames are not read.
void prependMelCache(MLMultiArray& input, const MLMultiArray* melCache, const MLMultiArray& chunkMel,
                     std::int64_t preEncodeCache) {
  const auto& shape = input.shape();
  if (!isContiguousFloats(input) || shape.size() != 3 || shape[0] != 1) {
    refuse("The encoder's mel input", "must be a contiguous float32 [1, F, N], got " + parakeet::listText(shape));
  }
  const std::int64_t bands = shape[1], total = shape[2];
  // preEncodeCache equal to total would leave `taken` at 0, so at least one frame must remain for
  // the chunk.
  if (preEncodeCache < 0 || preEncodeCache >= total) {
    refuse("The encoder's mel input", "of " + std::to_string(total) + " frames leaves no frame for the chunk after " +
                                          std::to_string(preEncodeCache) + " carried ones");
  }
  const Plane chunk = planeOf(chunkMel, "The chunk's mel", "[1, F, T]");
  requireBands("The chunk's mel", chunk, bands);
  std::optional<Plane> cache;
  if (melCache) {
    cache = planeOf(*melCache, "The mel cache", "[1, F, C]");
    requireBands("The mel cache", *cache, bands);
  }
  float* values = floatsOf(input);
  // Zeroing first fills the gap after a short cache and the tail after a short chunk.
  std::fill(values, values + bands * total, 0.0f);
  // A cache longer than preEncodeCache gives its first preEncodeCache frames, not its last.
  const std::int64_t carried = cache ? std::min(cache->columns, preEncodeCache) : 0;
  const std::int64_t taken = std::min(total - preEncodeCache, chunk.columns);
  for (std::int64_t band = 0; band < bands; ++band) {
    float* row = values + band * total;
    if (carried > 0) cache->copyRow(band, 0, carried, row);
    chunk.copyRow(band, 0, taken, row + preEncodeCache);
  }
}

std::shared_ptr<MLMultiArray> extractMelCache(const MLMultiArray& chunkMel, std::int64_t melFeatures,
                                              std::int64_t preEncodeCache, std::shared_ptr<MLMultiArray> reuse) {
  const Plane chunk = planeOf(chunkMel, "The chunk's mel", "[1, F, T]");
  requireBands("The chunk's mel", chunk, melFeatures);
  if (preEncodeCache < 0) refuse("The mel cache", "cannot keep " + std::to_string(preEncodeCache) + " frames");
  // Example: T = 16 and preEncodeCache = 9 keep columns 7 to 15; T = 4 keeps all 4.
  const std::int64_t kept = std::min(chunk.columns, preEncodeCache);
  const std::vector<std::int64_t> shape{1, melFeatures, kept};
  // A `reuse` of any other shape or type is dropped and a new array is made.
  auto cache = reuse && isContiguousFloats(*reuse) && reuse->shape() == shape ? std::move(reuse) : floats(shape);
  float* values = floatsOf(*cache);
  for (std::int64_t band = 0; band < melFeatures; ++band) {
    chunk.copyRow(band, chunk.columns - kept, kept, values + band * kept);
  }
  return cache;
}

std::int32_t tokenValue(const MLMultiArray& array, std::string_view what) {
  // Only element 0 is read, as a double: 3.5, infinity, NaN and 1e10 are refused, and 42.0 gives
  // 42.
  if (array.count() < 1) refuse(what, "is empty");
  const double value = array.value(0);
  if (!std::isfinite(value) || value != std::floor(value) || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    refuse(what, "holds no token id: " + std::to_string(value));
  }
  return static_cast<std::int32_t>(value);
}

std::int64_t argmax(const MLMultiArray& array, std::string_view what) {
  requireFloats(array, what);
  const std::int64_t n = array.count();
  if (n < 1) refuse(what, "is empty");
  // Contiguous float32 is read as a plain float span; float16 and strided arrays take the run walk
  // below.
  if (isContiguousFloats(array)) {
    return contiguousArgmax(reinterpret_cast<const float*>(originOf(array)), n);
  }
  struct Best {
    // Index -1 means nothing found yet; NaN is skipped, and the strict > keeps the first of equal
    // values.
    std::int64_t index = -1;
    float value = 0;
  } best;
  const auto* base = static_cast<const char*>(array.dataPointer());
  const std::int64_t stride = array.strides().back();
  const bool half = array.dataType() == MLMultiArrayDataType::float16;
  // Each run covers `length` elements from row-major index `first`, stored at `offset` and
  // stepping by the last stride.
  array.forEachRun(0, n, [&](std::int64_t offset, std::int64_t first, std::int64_t length) {
    for (std::int64_t k = 0; k < length; ++k) {
      const float value = read(base, offset + k * stride, half);
      if (std::isnan(value)) continue;
      if (best.index < 0 || value > best.value) best = {first + k, value};
    }
  });
  // An all-NaN array reports 0, as the contiguous path does.
  return best.index < 0 ? 0 : best.index;
}

std::int64_t argmax(std::span<const float> scores) {
  // Unlike the array form, an empty span gives 0 instead of throwing.
  return scores.empty() ? 0 : contiguousArgmax(scores.data(), static_cast<std::int64_t>(scores.size()));
}

std::shared_ptr<MLMultiArray> tokenArray(std::int32_t value) {
  // A freshly made one-element int32 array, so its single value sits at the data pointer.
  auto array = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(array->dataPointer()) = value;
  return array;
}

std::shared_ptr<MLMultiArray> lengthArray(std::int32_t value) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(array->dataPointer()) = value;
  return array;
}

std::shared_ptr<MLMultiArray> outputArray(const platform::MLFeatureProvider& output, const std::string& name) {
  // A missing feature and one holding no array both give null.
  const auto value = output.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

}  // namespace quenvox::StreamingArrays
