/*
 * Computes tile-padded strides and allocates 64-byte-aligned blocks sized to them, then builds
 * arrays, views, copies and float16 conversion on that layout. calculateOptimalStrides feeds
 * createAlignedArray and the default layout of createZeroCopyView. spanOf and reachOf bound how
 * much memory a layout needs. forEachRow walks the innermost rows of two layouts together for
 * strideAwareCopy and convertToFloat16. Size arithmetic uses overflow-checked builtins, and
 * overflow is reported as invalidShape or allocationFailed.
 */
#include "Quenvox/Shared/ANEMemoryUtils.hpp"

#include <cstdlib>
#include <cstring>

#include "Platform/NeuralRuntime/Float16.hpp"

namespace quenvox {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// Element span of a layout: outermost stride x outermost size (0 for an empty shape).
std::int64_t spanOf(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
  if (shape.empty()) return 0;
  std::int64_t span;
  if (__builtin_mul_overflow(strides[0], shape[0], &span)) throw ANEMemoryUtils::ANEMemoryError::invalidShape();
  return span;
}

// Elements a layout reaches from its first element (0 when it holds none).
std::int64_t reachOf(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
  // Starts at 1 for the first element and adds (size - 1) x stride per axis. Shape (3, 4) with
  // strides (1, 3) reaches 1 + 2 + 9 = 12 elements although its span is only 3.
  std::int64_t reach = 1;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 0) return 0;
    std::int64_t step;
    if (__builtin_mul_overflow(shape[i] - 1, strides[i], &step) || __builtin_add_overflow(reach, step, &reach)) {
      throw ANEMemoryUtils::ANEMemoryError::invalidShape();
    }
  }
  return reach;
}

// Calls visit(sourceOffset, destinationOffset) for every innermost row, the last outer index
// changing fastest. An outer dimension of size 0 means no rows.
template <class Visit>
void forEachRow(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& sourceStrides,
                const std::vector<std::int64_t>& destinationStrides, Visit visit) {
  // The shape must have at least one axis. Only the outer axes are counted, and each visit stands
  // for one innermost row.
  const std::size_t outer = shape.size() - 1;
  for (std::size_t d = 0; d < outer; ++d) {
    if (shape[d] == 0) return;
  }
  // Odometer over the outer axes: for shape (2, 3, 20) the visits go (0,0), (0,1), (0,2), (1,0)
  // and so on, six rows in all.
  std::vector<std::int64_t> index(outer, 0);
  for (;;) {
    std::int64_t source = 0, destination = 0;
    for (std::size_t d = 0; d < outer; ++d) {
      source += index[d] * sourceStrides[d];
      destination += index[d] * destinationStrides[d];
    }
    visit(source, destination);
    std::size_t d = outer;
    // Bumps the last axis; on wrap-around it resets that axis and carries one axis out. A wrap of
    // the first axis ends the walk.
    while (d > 0) {
      --d;
      if (++index[d] < shape[d]) break;
      index[d] = 0;
      if (d == 0) return;
    }
    // A one-dimensional shape has no outer axes, so its single row at offsets 0, 0 is visited
    // once.
    if (outer == 0) return;
  }
}

}  // namespace

std::string ANEMemoryUtils::ANEMemoryError::localizedDescription() const {
  switch (kind_) {
    case Kind::allocationFailed: return "Aligned model-array memory could not be allocated.";
    case Kind::invalidShape: return "The model-array shape or view does not fit.";
    case Kind::unsupportedDataType: return "The model-array element type is not supported here.";
  }
  return {};
}

std::vector<std::int64_t> ANEMemoryUtils::calculateOptimalStrides(const std::vector<std::int64_t>& shape) {
  std::vector<std::int64_t> strides(shape.size(), 1);
  for (auto dimension : shape) {
    if (dimension < 0) throw ANEMemoryError::invalidShape();
  }
  if (shape.size() < 2) return strides;
  const std::size_t n = shape.size() - 1;
  std::int64_t padded;
  if (__builtin_add_overflow(shape[n], aneTileSize - 1, &padded)) throw ANEMemoryError::invalidShape();
  // Rounds the innermost size up to a multiple of 16 for the next stride out: 17 gives 32, 16
  // gives 16, and 0 gives 0, so shape (3, 0) gets strides (0, 1).
  strides[n - 1] = padded / aneTileSize * aneTileSize;
  // Fills the strides from index n-2 down to 0, each being the next stride times the next axis's
  // size. The innermost stride stays 1.
  for (std::size_t i = n - 1; i-- > 0;) {
    if (__builtin_mul_overflow(strides[i + 1], shape[i + 1], &strides[i])) throw ANEMemoryError::invalidShape();
  }
  return strides;
}

std::size_t ANEMemoryUtils::getElementSize(MLMultiArrayDataType dataType) {
  switch (dataType) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float64: return 8;
    default: return 4;
  }
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                 MLMultiArrayDataType dataType, bool zeroClear) {
  // Negative dimensions are rejected before the catch below, so they stay invalidShape instead of
  // turning into allocationFailed.
  for (auto dimension : shape) {
    if (dimension < 0) throw ANEMemoryError::invalidShape();
  }
  // Past this point a layout too large for 64-bit sizes is memory that cannot be had.
  std::vector<std::int64_t> strides;
  std::int64_t span = 0;
  try {
    strides = calculateOptimalStrides(shape);
    span = spanOf(shape, strides);
  } catch (const ANEMemoryError&) {
    throw ANEMemoryError::allocationFailed();
  }
  std::int64_t bytes, rounded;
  if (__builtin_mul_overflow(span, static_cast<std::int64_t>(getElementSize(dataType)), &bytes) ||
      __builtin_add_overflow(bytes, aneAlignment - 1, &rounded)) {
    throw ANEMemoryError::allocationFailed();
  }
  // aligned_alloc takes a size that is a multiple of the alignment, hence the round-up, and an
  // empty layout still gets one 64-byte block. Example: shape (4, 17) in float16 has strides (32,
  // 1), a span of 128 and 256 bytes, already a multiple of 64.
  const auto size = static_cast<std::size_t>(bytes == 0 ? aneAlignment : rounded / aneAlignment * aneAlignment);
  void* memory = std::aligned_alloc(aneAlignment, size);
  if (!memory) throw ANEMemoryError::allocationFailed();
  // The fill also covers the padding, so padded tails read as 0.
  if (zeroClear) std::memset(memory, 0, size);
  // If building the array throws, the block is freed here and the error passes on.
  try {
    return std::make_shared<MLMultiArray>(memory, shape, dataType, strides, [](void* bytes) { std::free(bytes); });
  } catch (...) {
    std::free(memory);
    throw;
  }
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::createZeroCopyView(const std::shared_ptr<MLMultiArray>& source,
                                                                 std::int64_t offset,
                                                                 const std::vector<std::int64_t>& shape,
                                                                 const std::optional<std::vector<std::int64_t>>& strides) {
  const auto layout = strides ? *strides : calculateOptimalStrides(shape);
  if (offset < 0 || layout.size() != shape.size()) throw ANEMemoryError::invalidShape();
  for (auto stride : layout) {
    if (stride < 0) throw ANEMemoryError::invalidShape();
  }
  for (auto dimension : shape) {
    if (dimension < 0) throw ANEMemoryError::invalidShape();
  }
  // The view must stay inside the source's span, by its own span and by what its strides reach.
  const std::int64_t needed = std::max(spanOf(shape, layout), reachOf(shape, layout));
  // A source whose originOffset is not 0 counts as offering no elements, so any view that needs at
  // least one element fails on it.
  const std::int64_t available = source->originOffset() == 0 ? spanOf(source->shape(), source->strides()) : 0;
  std::int64_t end;
  if (__builtin_add_overflow(offset, needed, &end) || end > available) throw ANEMemoryError::invalidShape();
  // offset counts source elements, so it is scaled by the source's element size to get the byte
  // address.
  auto* start = static_cast<char*>(source->dataPointer()) + offset * static_cast<std::int64_t>(getElementSize(source->dataType()));
  // The no-op deleter leaves the memory to the source, and the captured pointer keeps the source
  // alive as long as the view lives.
  return std::make_shared<MLMultiArray>(start, shape, source->dataType(), layout, [keep = source](void*) {});
}

void ANEMemoryUtils::strideAwareCopy(const MLMultiArray& from, MLMultiArray& to) {
  const auto& shape = from.shape();
  if (shape.empty()) return;
  const auto& sourceStrides = from.strides();
  const auto& destinationStrides = to.strides();
  if (shape != to.shape() || from.dataType() != to.dataType() || sourceStrides.size() < shape.size() ||
      destinationStrides.size() < shape.size() || sourceStrides.back() != 1 || destinationStrides.back() != 1 ||
      from.originOffset() != 0 || to.originOffset() != 0) {
    throw ANEMemoryError::invalidShape();
  }
  const std::size_t size = getElementSize(from.dataType());
  auto* destination = static_cast<char*>(to.dataPointer());
  const auto* source = static_cast<const char*>(from.dataPointer());
  // Equal strides mean an identical padded layout, so one copy of the whole span, padding
  // included, is enough.
  if (sourceStrides == destinationStrides) {
    std::memcpy(destination, source, static_cast<std::size_t>(spanOf(shape, sourceStrides)) * size);
    return;
  }
  if (shape.size() == 1) {
    std::memcpy(destination, source, static_cast<std::size_t>(shape[0]) * size);
    return;
  }
  // Innermost strides are 1, so each row is contiguous in both arrays and takes one memcpy at the
  // offsets forEachRow gives.
  const auto rowBytes = static_cast<std::size_t>(shape.back()) * size;
  forEachRow(shape, sourceStrides, destinationStrides, [&](std::int64_t sourceOffset, std::int64_t destinationOffset) {
    std::memcpy(destination + destinationOffset * static_cast<std::int64_t>(size),
                source + sourceOffset * static_cast<std::int64_t>(size), rowBytes);
  });
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::convertToFloat16(const MLMultiArray& source) {
  if (source.dataType() != MLMultiArrayDataType::float32) throw ANEMemoryError::unsupportedDataType();
  // Zero-filled so that the padding of the result is defined.
  auto result = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, true);
  const auto* input = static_cast<const float*>(source.dataPointer()) + source.originOffset();
  auto* output = static_cast<std::uint16_t*>(result->dataPointer());
  const std::int64_t rowLength = source.shape().back();
  // With an innermost stride of 1, a whole row converts in one call. Otherwise the elements are
  // gathered step apart, while the result row stays contiguous because the padded layout ends in
  // stride 1.
  const std::int64_t step = source.strides().back();
  // Row by row through both layouts, so padded sources and results keep their values in place.
  forEachRow(source.shape(), source.strides(), result->strides(), [&](std::int64_t from, std::int64_t to) {
    if (step == 1) {
      platform::Float16::fromFloats(input + from, output + to, static_cast<std::size_t>(rowLength));
    } else {
      for (std::int64_t k = 0; k < rowLength; ++k) output[to + k] = platform::Float16::fromFloat(input[from + k * step]);
    }
  });
  return result;
}

}  // namespace quenvox
