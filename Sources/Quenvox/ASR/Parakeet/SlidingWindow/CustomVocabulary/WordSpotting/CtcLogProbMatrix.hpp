#pragma once

// A CTC log-probability matrix: frames in time order, each a row of natural-log probabilities
// indexed by token id (the blank at the spotter's blank id). Stored flat, frame after frame,
// every frame of the same width.

#include <cstdint>
#include <span>
#include <vector>

namespace quenvox {

class CtcLogProbMatrix {
 public:
  CtcLogProbMatrix() = default;
  // `values` holds frames x width numbers; throws std::invalid_argument otherwise.
  CtcLogProbMatrix(std::int64_t frames, std::int64_t width, std::vector<float> values);
  // From rows that must all be of one width; throws std::invalid_argument otherwise.
  static CtcLogProbMatrix fromRows(const std::vector<std::vector<float>>& rows);

  std::int64_t frameCount() const { return frames_; }
  std::int64_t width() const { return width_; }
  bool empty() const { return frames_ == 0; }
  std::span<const float> frame(std::int64_t t) const {
    return {values_.data() + t * width_, static_cast<std::size_t>(width_)};
  }
  std::span<float> frame(std::int64_t t) { return {values_.data() + t * width_, static_cast<std::size_t>(width_)}; }
  const std::vector<float>& values() const { return values_; }

  // Appends frames [from, source.frameCount()) of a matrix of the same width (any width when
  // this one is empty); throws std::invalid_argument for another width.
  void appendFrames(const CtcLogProbMatrix& source, std::int64_t from = 0);
  // The first `count` frames.
  CtcLogProbMatrix prefix(std::int64_t count) const;
  std::vector<std::vector<float>> rows() const;

  bool operator==(const CtcLogProbMatrix&) const = default;

 private:
  std::int64_t frames_ = 0;
  std::int64_t width_ = 0;
  std::vector<float> values_;
};

}  // namespace quenvox
