#pragma once

// A read view over the encoder output that copies one frame at a time into the joint's input.
// The output may be [1, H, T] or [1, T, H], with any strides (a reversed, negative-stride time
// axis included); only the first `count` frames can be read, and every read stays inside the
// array.

#include <cstdint>
#include <memory>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox {

struct EncoderFrameView {
  std::int64_t hiddenSize = 0;  // width of one frame
  std::int64_t count = 0;       // frames that may be read
  std::shared_ptr<const platform::MLMultiArray> array;  // kept alive while the view lives
  std::int64_t timeAxis = 2;    // the axis counting frames (1 or 2)
  std::int64_t hiddenAxis = 1;  // the axis of a frame's values
  std::int64_t timeStride = 0;    // elements between consecutive frames
  std::int64_t hiddenStride = 0;  // elements between consecutive values of a frame
  std::int64_t timeBaseOffset = 0;  // element offset of frame 0 from basePointer
  const float* basePointer = nullptr;

  // Throws ASRError::processingFailed for a shape other than [1, H, T] or [1, T, H] with H =
  // expectedHiddenSize, no frames, or elements other than 32-bit floats.
  EncoderFrameView(std::shared_ptr<const platform::MLMultiArray> encoderOutput, std::int64_t validLength,
                   std::int64_t expectedHiddenSize);

  // Copies frame `index` (hiddenSize floats) to `destination`, its values `destinationStride`
  // elements apart. Throws ASRError::processingFailed for an index outside 0..<count.
  void copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const;
};

}  // namespace quenvox
