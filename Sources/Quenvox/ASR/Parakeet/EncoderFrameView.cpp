/*
 * Wraps the encoder's three-dimensional float output so frames can be copied out one at a time.
 * The constructor finds which axis holds the hidden values by matching the expected width. It
 * records strides and the origin offset, and caps the frame count at the valid length. copyFrame
 * then range-checks each request and hands a strided copy to a shared helper.
 */
#include "Quenvox/ASR/Parakeet/EncoderFrameView.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "Platform/NeuralRuntime/MLFeatureDescription.hpp"
#include "Quenvox/ASR/Parakeet/ParakeetShapes.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

using platform::MLMultiArrayDataType;

EncoderFrameView::EncoderFrameView(std::shared_ptr<const platform::MLMultiArray> encoderOutput,
                                   std::int64_t validLength, std::int64_t expectedHiddenSize)
    : hiddenSize(expectedHiddenSize), array(std::move(encoderOutput)) {
  const auto& shape = array->shape();
  if (shape.size() != 3) throw ASRError::processingFailed("Invalid encoder output shape: " + parakeet::listText(shape));
  if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
  // Axis 1 is tried first, so when both axes match the expected size the output is read as [1, H,
  // T]. For example, shape [1, 1024, 188] with H = 1024 gives hiddenAxis 1 and timeAxis 2.
  if (shape[1] == expectedHiddenSize) {
    hiddenAxis = 1;
    timeAxis = 2;
  } else if (shape[2] == expectedHiddenSize) {
    hiddenAxis = 2;
    timeAxis = 1;
  } else {
    throw ASRError::processingFailed("Encoder hidden size mismatch: " + parakeet::listText(shape) + ", expected " +
                                     std::to_string(expectedHiddenSize));
  }
  timeStride = array->strides()[static_cast<std::size_t>(timeAxis)];
  hiddenStride = array->strides()[static_cast<std::size_t>(hiddenAxis)];
  // Frames past `validLength` stay unreadable. For example, 188 time steps with validLength 150
  // give count 150, and a validLength of 0 throws below.
  count = std::min(shape[static_cast<std::size_t>(timeAxis)], validLength);
  if (count < 1) throw ASRError::processingFailed("Encoder output has no frames");
  if (array->dataType() != MLMultiArrayDataType::float32) {
    throw ASRError::processingFailed("Unsupported encoder output type: " + std::string(platform::name(array->dataType())));
  }
  basePointer = static_cast<const float*>(array->dataPointer());
  // Element (0, 0, 0) lies past the memory start when an axis runs backwards.
  timeBaseOffset = array->originOffset();
}

void EncoderFrameView::copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const {
  // Checked before the source pointer is formed, so an out-of-range index never yields an address
  // outside the array.
  if (index < 0 || index >= count) {
    throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
  }
  const float* source = basePointer + timeBaseOffset + index * timeStride;
  if (hiddenStride == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
  // Before the strided copy, the hidden size and both strides must each fit a signed 32-bit
  // integer.
  const auto fits = [](std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
  };
  if (!fits(hiddenSize)) throw ASRError::processingFailed("Hidden size exceeds supported range");
  if (!fits(hiddenStride)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
  if (!fits(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");
  parakeet::stridedCopy(source, hiddenStride, destination, destinationStride, hiddenSize);
}

}  // namespace quenvox
