/*
 * Follows each decode step's attention over the text and rewrites that step's guided logits before
 * sampling. Rows are cut to the text columns, masked to the current frame and stored. The argmax
 * of the newest row moves the text position when the jump is small. Once the position nears the
 * end, later rows are summed to detect dwelling or a return to earlier text. Every call advances
 * the frame, so calls must come once per step, in order.
 */
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"

#include <algorithm>

namespace quenvox {

namespace {

constexpr float suppressed = -32768.0f;
constexpr float forced = 32768.0f;

}  // namespace

// textEnd is raised to textStart when smaller, so textColumns() is never negative.
ChatterboxAlignmentAnalyzer::ChatterboxAlignmentAnalyzer(int textStart, int textEnd, int eosIndex)
    : textStart(textStart), textEnd(std::max(textEnd, textStart)), eosIndex(eosIndex) {}

void ChatterboxAlignmentAnalyzer::step(std::span<float> logits, std::span<const std::span<const float>> alignRows,
                                       std::optional<std::int32_t> nextToken) {
  const int columns = textColumns();
  for (const auto row : alignRows) {
    std::vector<float> text(static_cast<std::size_t>(columns), 0.0f);
    const auto end = std::min<std::size_t>(row.size(), static_cast<std::size_t>(textEnd));
    for (std::size_t i = static_cast<std::size_t>(textStart); i < end; ++i) text[i - static_cast<std::size_t>(textStart)] = row[i];
    // On frame f only the columns 0 ... f may speak.
    for (int i = currFramePos + 1; i < columns; ++i) text[static_cast<std::size_t>(i)] = 0;
    alignment.push_back(std::move(text));
  }

  int cur = 0;
  if (!alignment.empty()) {
    const auto& last = alignment.back();
    // max_element picks the first of equal maxima; with no rows yet, cur stays 0.
    if (!last.empty()) cur = static_cast<int>(std::max_element(last.begin(), last.end()) - last.begin());
  }
  const int jump = cur - textPosition;
  // Only moves from 3 back to 6 ahead are followed: at position 4, an argmax of 12 (a jump of 8)
  // is ignored.
  if (jump >= -3 && jump <= 6) textPosition = cur;

  if (!started) {
    float recentTail = 0;
    for (std::size_t r = alignment.size() >= 2 ? alignment.size() - 2 : 0; r < alignment.size(); ++r) {
      const auto& row = alignment[r];
      for (std::size_t i = row.size() >= 2 ? row.size() - 2 : 0; i < row.size(); ++i) recentTail = std::max(recentTail, row[i]);
    }
    float head = 0;
    for (const auto& row : alignment) {
      for (std::size_t i = 0; i < std::min<std::size_t>(4, row.size()); ++i) head = std::max(head, row[i]);
    }
    started = recentTail <= 0.1f && head >= 0.5f;
  }

  // Latches: with 20 columns, reaching position 17 completes, and it never reverts.
  if (!complete) complete = textPosition >= columns - 3;

  bool longTail = false;
  bool alignmentRepetition = false;
  if (complete) {
    if (!completedAt) {
      // completedAt counts rows including this step's, so the sums start with the next step's
      // rows.
      completedAt = static_cast<int>(alignment.size());
      rowsSummed_ = alignment.size();
    }
    const int tail = std::min(3, columns);
    for (; rowsSummed_ < alignment.size(); ++rowsSummed_) {
      const auto& row = alignment[rowsSummed_];
      for (int k = 0; k < tail; ++k) tailSums_[k] += row[static_cast<std::size_t>(columns - tail + k)];
      if (columns > 5) {
        float early = 0;
        for (int i = 0; i <= columns - 6; ++i) early = std::max(early, row[static_cast<std::size_t>(i)]);
        earlySum_ += early;
      }
    }
    // Five units of attention on one of the last three columns, e.g. ten rows at 0.5, means speech
    // is dwelling past the end.
    longTail = std::max({tailSums_[0], tailSums_[1], tailSums_[2]}) >= 5;
    alignmentRepetition = alignment.size() > static_cast<std::size_t>(*completedAt) && earlySum_ > 5;
  }

  if (nextToken) {
    generatedTokens.push_back(*nextToken);
    if (generatedTokens.size() > 8) generatedTokens.erase(generatedTokens.begin(), generatedTokens.end() - 8);
  }
  const auto seen = generatedTokens.size();
  // Once three tokens have been seen, two equal tokens in a row count as repetition.
  const bool tokenRepetition = seen >= 3 && generatedTokens[seen - 1] == generatedTokens[seen - 2];

  const bool eosInRange = eosIndex >= 0 && static_cast<std::size_t>(eosIndex) < logits.size();
  // Uses the raw argmax cur, not the smoothed textPosition, to hold the stop token back.
  if (columns > 5 && cur < columns - 3 && eosInRange) logits[static_cast<std::size_t>(eosIndex)] = suppressed;
  if (longTail || alignmentRepetition || tokenRepetition) {
    std::fill(logits.begin(), logits.end(), suppressed);
    if (eosInRange) logits[static_cast<std::size_t>(eosIndex)] = forced;
  }
  ++currFramePos;
}

}  // namespace quenvox
