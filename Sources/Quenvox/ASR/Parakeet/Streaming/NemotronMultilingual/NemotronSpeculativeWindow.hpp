#pragma once

// The batch that speculative blank decoding hands the batched joint: K projected encoder frames
// as a contiguous float32 [1, K, 640], made once for a window width K and refilled for every
// window. Row i holds frame t + i of the chunk's "encoder_proj"; rows past the window's frames
// are zeros, so a short last window never scores stale frames.

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox {

class NemotronSpeculativeWindow {
 public:
  // A zero batch of `frames` rows (K >= 1). Throws the runtime's allocation error.
  explicit NemotronSpeculativeWindow(std::int64_t frames);

  std::int64_t frames() const { return frames_; }
  // The [1, K, 640] array handed to the batched joint as "encoder_proj".
  const std::shared_ptr<platform::MLMultiArray>& batch() const { return batch_; }

  // Rows 0..<count become frames first..<first + count of `encoderProj` [1, N, 640] (float32,
  // or float16 widened, read through its strides); rows count..<K become zeros. Throws
  // ASRError::processingFailed for a source of another layout, width or element type, for
  // frames beyond N and for a count outside 1...K.
  void pack(const platform::MLMultiArray& encoderProj, std::int64_t first, std::int64_t count);

 private:
  std::int64_t frames_;
  std::shared_ptr<platform::MLMultiArray> batch_;
  // One [640] view per row of the batch, for the shared frame copy.
  std::vector<std::shared_ptr<platform::MLMultiArray>> rows_;
};

}  // namespace quenvox
