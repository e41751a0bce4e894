#pragma once

// Watches the guided decode loop through the model's text alignment and edits the next logits:
// the stop token is forbidden until the end of the text is near, and forced once the end has
// been reached and the speech dwells on the last text positions, returns to earlier text, or
// repeats a token.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Quenvox/TTS/Chatterbox/ChatterboxConstants.hpp"

namespace quenvox {

struct ChatterboxAlignmentAnalyzer {
  ChatterboxAlignmentAnalyzer(int textStart, int textEnd, int eosIndex = ChatterboxConstants::stopSpeechToken);

  // One decode step: the alignment rows of the step (one value per model position, two rows at
  // the first step) and the token just fed to the model. Edits `logits` in place.
  void step(std::span<float> logits, std::span<const std::span<const float>> alignRows,
            std::optional<std::int32_t> nextToken);

  // Text columns: textEnd - textStart.
  int textColumns() const { return textEnd - textStart; }

  int textStart;
  int textEnd;
  int eosIndex;
  // Every row so far, cut to the text columns and masked to the columns 0 ... frame.
  std::vector<std::vector<float>> alignment;
  int currFramePos = 0;
  int textPosition = 0;
  bool started = false;
  bool complete = false;
  std::optional<int> completedAt;
  // The last tokens fed, at most 8.
  std::vector<std::int32_t> generatedTokens;

 private:
  // Sums over the rows from completedAt on, kept as rows arrive: the tail columns and the
  // early-text maxima.
  double tailSums_[3] = {0, 0, 0};
  double earlySum_ = 0;
  std::size_t rowsSummed_ = 0;
};

}  // namespace quenvox
