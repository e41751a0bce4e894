/*
 * Builds and reshapes the log-probability matrix: checked construction, building from nested rows,
 * appending frames and taking a prefix. Every constructor and mutator either leaves the stored
 * value count equal to frames times width or throws std::invalid_argument, which is what keeps
 * each span from frame(t) inside the storage. fromRows and prefix go through the checked
 * constructor. appendFrames checks the width itself before it grows the storage.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcLogProbMatrix.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quenvox {

CtcLogProbMatrix::CtcLogProbMatrix(std::int64_t frames, std::int64_t width, std::vector<float> values)
    : frames_(frames), width_(width), values_(std::move(values)) {
  // A negative size or a value count that does not match throws, so no matrix with a wrong shape
  // is ever returned.
  if (frames < 0 || width < 0 || static_cast<std::int64_t>(values_.size()) != frames * width) {
    throw std::invalid_argument("log-probability matrix of " + std::to_string(frames) + " x " + std::to_string(width) +
                                " given " + std::to_string(values_.size()) + " values");
  }
}

CtcLogProbMatrix CtcLogProbMatrix::fromRows(const std::vector<std::vector<float>>& rows) {
  // No rows gives a 0 x 0 matrix. Otherwise the first row sets the width that every other row must
  // match.
  const std::int64_t width = rows.empty() ? 0 : static_cast<std::int64_t>(rows.front().size());
  std::vector<float> values;
  values.reserve(rows.size() * static_cast<std::size_t>(width));
  for (const auto& row : rows) {
    if (static_cast<std::int64_t>(row.size()) != width) {
      throw std::invalid_argument("log-probability rows of widths " + std::to_string(width) + " and " +
                                  std::to_string(row.size()));
    }
    values.insert(values.end(), row.begin(), row.end());
  }
  return CtcLogProbMatrix(static_cast<std::int64_t>(rows.size()), width, std::move(values));
}

void CtcLogProbMatrix::appendFrames(const CtcLogProbMatrix& source, std::int64_t from) {
  // A negative `from` appends every frame. One past the end appends nothing, and returns before
  // the width check.
  from = std::clamp<std::int64_t>(from, 0, source.frames_);
  if (from == source.frames_) return;
  // An empty matrix takes the source's width, so appending to a default-constructed matrix never
  // throws.
  if (frames_ == 0) width_ = source.width_;
  if (source.width_ != width_) {
    throw std::invalid_argument("log-probability frames of width " + std::to_string(source.width_) +
                                " appended to frames of width " + std::to_string(width_));
  }
  values_.insert(values_.end(), source.values_.begin() + from * width_, source.values_.end());
  frames_ += source.frames_ - from;
}

CtcLogProbMatrix CtcLogProbMatrix::prefix(std::int64_t count) const {
  count = std::clamp<std::int64_t>(count, 0, frames_);
  // The count is clamped first, so asking for more frames than exist returns a copy of the whole
  // matrix.
  return CtcLogProbMatrix(count, width_, std::vector<float>(values_.begin(), values_.begin() + count * width_));
}

std::vector<std::vector<float>> CtcLogProbMatrix::rows() const {
  std::vector<std::vector<float>> result;
  result.reserve(static_cast<std::size_t>(frames_));
  for (std::int64_t t = 0; t < frames_; ++t) result.emplace_back(frame(t).begin(), frame(t).end());
  return result;
}

}  // namespace quenvox
