#pragma once

// The scores the batched joint gives a speculative window: "logits" [1, K, 1, V], one row of V
// scores (the vocabulary and the blank) per frame of the window, float32 or float16, read in
// place through the array's strides.

#include <cstdint>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox {

class NemotronBatchedLogits {
 public:
  // Throws ASRError::processingFailed unless `logits` is [1, R, 1 or more, V] with R >= rows and
  // V >= 1, of float32 or float16 elements.
  NemotronBatchedLogits(const platform::MLMultiArray& logits, std::int64_t rows);

  // V: the scores of a row.
  std::int64_t vocabulary() const { return vocabulary_; }
  float at(std::int64_t row, std::int64_t token) const;
  // The index of the row's largest score, the first on a tie; NaN never wins. A row with no
  // score above the lowest finite float (all NaN or -infinity) says nothing: it gives `none`
  // (the blank) rather than a token.
  std::int64_t argmax(std::int64_t row, std::int64_t none) const;

 private:
  const char* origin_;  // element (0, 0, 0, 0)
  std::int64_t vocabulary_;
  std::int64_t rowStride_, tokenStride_;
  bool half_;
};

}  // namespace quenvox
