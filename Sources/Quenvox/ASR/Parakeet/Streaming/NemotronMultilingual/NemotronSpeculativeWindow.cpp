/*
 * Keeps one contiguous float32 [1, K, 640] batch together with K one-row views onto its memory.
 * pack copies a window of encoder frames into the leading rows through the views and zeroes the
 * remaining rows. Batch and views are built once per width and refilled in place, so every window
 * hands the batched joint the same array.
 */
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronSpeculativeWindow.hpp"

#include <algorithm>

#include "Platform/NeuralRuntime/MLFeatureDescription.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualErrors.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"

namespace quenvox {

namespace table = NemotronMultilingualTable;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

NemotronSpeculativeWindow::NemotronSpeculativeWindow(std::int64_t frames)
    : frames_(frames), batch_(MLMultiArray::make({1, frames, table::projectionWidth}, MLMultiArrayDataType::float32)) {
  auto* values = static_cast<float*>(batch_->dataPointer());
  rows_.reserve(static_cast<std::size_t>(frames));
  // Row r starts r x 640 floats into the batch, so row 2 begins at float 1280, and spans 640
  // contiguous floats.
  for (std::int64_t row = 0; row < frames; ++row) {
    // Views of the batch's memory: the batch outlives them and frees it.
    rows_.push_back(std::make_shared<MLMultiArray>(values + row * table::projectionWidth,
                                                   std::vector<std::int64_t>{table::projectionWidth},
                                                   MLMultiArrayDataType::float32, std::vector<std::int64_t>{1},
                                                   MLMultiArray::Deallocator{}));
  }
}

void NemotronSpeculativeWindow::pack(const MLMultiArray& encoderProj, std::int64_t first, std::int64_t count) {
  const auto& shape = encoderProj.shape();
  if (shape.size() != 3 || shape[0] != 1 || shape[2] != table::projectionWidth) {
    throw NemotronMultilingualErrors::unreadableArray(
        table::encoderProj, "speculative decoding takes [1, T, " + std::to_string(table::projectionWidth) + "], got " +
                                platform::describeShape(shape));
  }
  // Example: with K = 8 and a 14-frame source, first 10 with count 4 passes, while count 5 fails
  // because frame 14 does not exist.
  if (count < 1 || count > frames_ || first < 0 || first + count > shape[1]) {
    throw NemotronMultilingualErrors::unreadableArray(
        table::encoderProj, "has no window of " + std::to_string(count) + " frames from frame " + std::to_string(first) +
                                " among " + std::to_string(shape[1]));
  }
  for (std::int64_t row = 0; row < count; ++row) {
    StreamingArrays::fillFrame(*rows_[static_cast<std::size_t>(row)], encoderProj, first + row, table::encoderProj);
  }
  auto* values = static_cast<float*>(batch_->dataPointer());
  // Rows from an earlier, longer window would otherwise stay; with K = 8 and count 3, floats 1920
  // to 5119 are zeroed.
  std::fill(values + count * table::projectionWidth, values + frames_ * table::projectionWidth, 0.0f);
}

}  // namespace quenvox
