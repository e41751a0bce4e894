#pragma once

// The two parts of a sliding-window transcript and the rules that move text between them:
// confirmed text no longer changes; volatile text may still be revised by later windows.

#include <optional>
#include <string>
#include <vector>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace quenvox {

struct SlidingWindowTranscript {
  std::string confirmed{};
  std::string volatileText{};

  // A confirmed window promotes the volatile text to the confirmed text and becomes the new
  // volatile text; any other window is appended to the volatile text. Text never moves from
  // confirmed back to volatile.
  void apply(const std::string& windowText, bool shouldConfirm);

  // Takes the first candidate that the volatile text, else the confirmed text, equals or ends
  // with (after one space) off that text. Returns whether one was taken.
  bool removeTrailing(const std::vector<std::string>& candidates);

  // The non-empty parts joined by one space.
  std::string joined() const;

  // The last word of a window's text as written into the transcript: the replacement of the
  // last raw word when a boosting replacement applied to it (compared lower-cased, without
  // punctuation or white space at either end), else the last word of the rendered text.
  static std::optional<std::string> renderedLastWord(const std::string& rawText, const std::string& renderedText,
                                                     const std::vector<VocabularyRescorer::RescoringResult>& replacements);

  // The non-empty ones of the two texts joined by one space.
  static std::string appendingVolatile(const std::string& current, const std::string& addition);

  bool operator==(const SlidingWindowTranscript&) const = default;
};

}  // namespace quenvox
