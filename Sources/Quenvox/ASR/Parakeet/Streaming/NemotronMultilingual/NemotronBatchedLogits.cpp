/*
 * Reads the batched joint's [1, K, 1, V] scores in place. The constructor validates the type and
 * shape once, then keeps a byte pointer to the first element, the row and token strides, and
 * whether the elements are float16. `at` reads one score through those strides, widening float16
 * to float. `argmax` picks a row's best token, using a faster route for contiguous float32 rows.
 */
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronBatchedLogits.hpp"

#include <cmath>
#include <limits>
#include <span>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLFeatureDescription.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualErrors.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"

namespace quenvox {

namespace table = NemotronMultilingualTable;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

const MLMultiArray& checked(const MLMultiArray& logits, std::int64_t rows) {
  const auto type = logits.dataType();
  if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16) {
    throw NemotronMultilingualErrors::unreadableArray(
        table::logits, "the batched joint's scores are " + std::string(platform::name(type)) + ", not float32 or float16");
  }
  const auto& shape = logits.shape();
  // Only index 0 of axis 2 is read, so that axis needs just one entry; K may be larger than
  // `rows`.
  if (shape.size() != 4 || shape[0] != 1 || shape[1] < rows || shape[2] < 1 || shape[3] < 1) {
    throw NemotronMultilingualErrors::unreadableArray(
        table::logits, "the batched joint's scores must be [1, " + std::to_string(rows) + " or more, 1, V], got " +
                           platform::describeShape(shape));
  }
  return logits;
}

}  // namespace

// `checked` runs in the initializer of origin_, the first member declared, so the shape and
// strides read by the later initializers are already validated. The origin is counted in bytes: an
// offset of 10 float16 elements adds 20 bytes.
NemotronBatchedLogits::NemotronBatchedLogits(const MLMultiArray& logits, std::int64_t rows)
    : origin_(static_cast<const char*>(checked(logits, rows).dataPointer()) +
              logits.originOffset() * static_cast<std::int64_t>(platform::elementSize(logits.dataType()))),
      vocabulary_(logits.shape()[3]),
      rowStride_(logits.strides()[1]),
      tokenStride_(logits.strides()[3]),
      half_(logits.dataType() == MLMultiArrayDataType::float16) {}

float NemotronBatchedLogits::at(std::int64_t row, std::int64_t token) const {
  const std::int64_t offset = row * rowStride_ + token * tokenStride_;
  if (half_) return platform::Float16::toFloat(reinterpret_cast<const std::uint16_t*>(origin_)[offset]);
  return reinterpret_cast<const float*>(origin_)[offset];
}

std::int64_t NemotronBatchedLogits::argmax(std::int64_t row, std::int64_t none) const {
  constexpr float lowest = std::numeric_limits<float>::lowest();
  // Contiguous float32 rows use the shared span argmax. Its winner is then held to the loop's
  // rule: it must score above the lowest finite float, or the result is `none`.
  if (!half_ && tokenStride_ == 1) {
    const std::int64_t best = StreamingArrays::argmax(
        std::span<const float>(reinterpret_cast<const float*>(origin_) + row * rowStride_,
                               static_cast<std::size_t>(vocabulary_)));
    return at(row, best) > lowest ? best : none;
  }
  std::int64_t best = none;
  float bestValue = lowest;
  for (std::int64_t token = 0; token < vocabulary_; ++token) {
    const float value = at(row, token);
    if (value > bestValue) {  // false for NaN
      best = token;
      bestValue = value;
    }
  }
  return best;
}

}  // namespace quenvox
