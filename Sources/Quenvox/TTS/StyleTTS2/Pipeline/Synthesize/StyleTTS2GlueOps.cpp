/*
 * Holds the numeric glue between StyleTTS2 stages. Every operation checks its matrix sizes through
 * elementCount and requireMatrix before touching memory. The synthesizer uses the operations in
 * order: it blends the predicted and reference styles, rounds duration logits to frame counts, and
 * builds the token-to-frame alignment. It then spreads token features over frames with one Eigen
 * product and can shift rows by a frame. Eigen maps view the flat row-major vectors in place, so
 * layouts match without copies.
 */
#include "Quenvox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "Quenvox/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Features.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2ShapeText.hpp"

namespace quenvox::StyleTTS2GlueOps {

namespace {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstMap = Eigen::Map<const RowMatrix>;
using Map = Eigen::Map<RowMatrix>;

// rows x cols elements, when both are non-negative and the product fits an index.
bool elementCount(std::int64_t rows, std::int64_t cols, std::size_t& count) {
  // Capping each side at the int32 maximum keeps the product far inside 128 bits.
  constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
  if (rows < 0 || cols < 0 || rows > limit || cols > limit) return false;
  const auto product = static_cast<unsigned __int128>(rows) * static_cast<unsigned __int128>(cols);
  // The result must also fit ptrdiff_t, because Eigen indices and pointer offsets are signed.
  if (product > static_cast<unsigned __int128>(std::numeric_limits<std::ptrdiff_t>::max())) return false;
  count = static_cast<std::size_t>(product);
  return true;
}

void requireMatrix(const char* stage, std::size_t values, std::int64_t rows, std::int64_t cols) {
  std::size_t count = 0;
  // The span must hold exactly rows x cols values, neither more nor fewer.
  if (!elementCount(rows, cols, count) || count != values) {
    throw StyleTTS2Error::invalidTensorShape(stage, StyleTTS2ShapeText::list({rows, cols}),
                                             std::to_string(values) + " values");
  }
}

}  // namespace

BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta) {
  constexpr std::size_t width = StyleTTS2Constants::styleDim;
  constexpr std::size_t split = StyleTTS2Constants::refSplit;
  // Both styles are checked before anything is written.
  for (const auto* style : {&sPred256, &refS256}) {
    if (style->size() != width) {
      throw StyleTTS2Error::invalidTensorShape("style", "[" + std::to_string(width) + "]",
                                               "[" + std::to_string(style->size()) + "]");
    }
  }
  BlendedStyle blended{std::vector<float>(split), std::vector<float>(width - split)};
  for (std::size_t i = 0; i < split; ++i) {
    // For example alpha 0.3 gives 0.3 x predicted + 0.7 x reference; alpha 1 keeps only the
    // prediction and alpha 0 only the reference.
    blended.ref128[i] = alpha * sPred256[i] + (1.0f - alpha) * refS256[i];
  }
  for (std::size_t i = 0; i < width - split; ++i) {
    blended.s128[i] = beta * sPred256[split + i] + (1.0f - beta) * refS256[split + i];
  }
  return blended;
}

std::vector<std::int64_t> roundDurations(const platform::MLMultiArray& logits) {
  const auto& shape = logits.shape();
  if (shape.size() != 3) {
    throw StyleTTS2Error::invalidTensorShape(StyleTTS2Features::Stage::durationLogits, "[1, T, C]", StyleTTS2ShapeText::list(shape));
  }
  // Only the rank is checked; the batch dimension is taken as 1 and not read.
  const std::int64_t tokens = shape[1];
  const std::int64_t bins = shape[2];
  std::vector<std::int64_t> durations;
  durations.reserve(static_cast<std::size_t>(tokens));
  for (std::int64_t i = 0; i < tokens; ++i) {
    float sum = 0.0f;
    for (std::int64_t j = 0; j < bins; ++j) {
      // Element (0, i, j), read through the array's strides whatever its element type.
      const auto x = static_cast<float>(logits.value(i * bins + j));
      // Each sigmoid lies in (0, 1), so a token's sum lies between 0 and C. For example, three
      // logits of 0 sum to 1.5 and round to 2.
      sum += 1.0f / (1.0f + std::exp(-x));
    }
    // A NaN logit is what makes the sum non-finite here; very large logits only saturate the
    // sigmoid to 0 or 1.
    if (!std::isfinite(sum)) {
      throw StyleTTS2Error::inferenceFailed(StyleTTS2Features::Stage::durationPredictor,
                                            "non-finite duration logits at token " + std::to_string(i));
    }
    const auto rounded = static_cast<std::int64_t>(std::round(sum));
    // Sums below 1.5 round to 0 or 1 and both become 1, so every token keeps at least one frame.
    durations.push_back(rounded < 2 ? 1 : rounded);
  }
  return durations;
}

Alignment buildAlignmentMatrix(std::span<const std::int64_t> durations) {
  std::int64_t total = 0;
  for (const std::int64_t d : durations) {
    // Written as a subtraction so the running total cannot overflow while it is being checked,
    // which keeps the frame count within int32.
    if (d < 0 || d > std::numeric_limits<std::int32_t>::max() - total) {
      throw StyleTTS2Error::invalidTensorShape("alignment", "non-negative durations within 32 bits",
                                               std::to_string(d) + " after " + std::to_string(total) + " frames");
    }
    total += d;
  }
  std::size_t count = 0;
  if (!elementCount(static_cast<std::int64_t>(durations.size()), total, count)) {
    throw StyleTTS2Error::invalidTensorShape("alignment", "an indexable matrix",
                                             StyleTTS2ShapeText::list({static_cast<std::int64_t>(durations.size()), total}));
  }
  Alignment alignment{std::vector<float>(count, 0.0f), total};
  std::int64_t start = 0;
  for (std::size_t i = 0; i < durations.size(); ++i) {
    float* row = alignment.matrix.data() + static_cast<std::ptrdiff_t>(i) * total;
    // Example: durations [2, 1, 3] give 6 frames; row 0 covers columns 0 and 1, row 1 column 2,
    // and row 2 columns 3 to 5. A zero duration leaves its row all zeros.
    std::fill(row + start, row + start + durations[i], 1.0f);
    start += durations[i];
  }
  return alignment;
}

std::vector<float> matmulAligned(std::span<const float> features, std::int64_t channels, std::int64_t realN,
                                 std::span<const float> alignment, std::int64_t totalFrames) {
  // Both operands are checked against their spans before Eigen maps them.
  requireMatrix("projection.features", features.size(), channels, realN);
  requireMatrix("projection.alignment", alignment.size(), realN, totalFrames);
  std::size_t count = 0;
  if (!elementCount(channels, totalFrames, count)) {
    throw StyleTTS2Error::invalidTensorShape("projection", "an indexable result",
                                             StyleTTS2ShapeText::list({channels, totalFrames}));
  }
  std::vector<float> out(count);
  // With no channels or no frames there is nothing to multiply.
  if (count == 0) return out;
  // noalias lets Eigen write straight into out, which overlaps neither input.
  Map(out.data(), channels, totalFrames).noalias() =
      ConstMap(features.data(), channels, realN) * ConstMap(alignment.data(), realN, totalFrames);
  return out;
}

std::vector<float> transposeLast2D(std::span<const float> matrix, std::int64_t rows, std::int64_t cols) {
  requireMatrix("transpose", matrix.size(), rows, cols);
  std::vector<float> out(matrix.size());
  if (out.empty()) return out;
  // Mapping out as cols x rows row major stores the transpose in its flat layout.
  Map(out.data(), cols, rows) = ConstMap(matrix.data(), rows, cols).transpose();
  return out;
}

std::vector<float> hifiganShift(std::span<const float> matrix, std::int64_t channels, std::int64_t frames) {
  requireMatrix("hifigan_shift", matrix.size(), channels, frames);
  // Zero frames with at least one channel would have row[0] written past the end; zero channels
  // are allowed and give an empty result.
  if (channels > 0 && frames < 1) {
    throw StyleTTS2Error::invalidTensorShape("hifigan_shift", "at least 1 frame", std::to_string(frames));
  }
  std::vector<float> out(matrix.size());
  for (std::int64_t c = 0; c < channels; ++c) {
    const float* in = matrix.data() + c * frames;
    float* row = out.data() + c * frames;
    row[0] = in[0];
    // Example: row [a, b, c] becomes [a, a, b].
    std::copy(in, in + frames - 1, row + 1);
  }
  return out;
}

}  // namespace quenvox::StyleTTS2GlueOps
