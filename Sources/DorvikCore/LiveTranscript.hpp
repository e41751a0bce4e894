#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvik {

// Live text while recording: the words two successive hypotheses agreed on are committed and
// never withdrawn; the rest of the latest hypothesis is tentative. The final transcript
// replaces both. Words are split at whitespace; two words agree when they are equal once
// lower-cased and trimmed of punctuation.
struct LiveTranscript {
  std::vector<std::string> committed;
  std::vector<std::string> tentative;
  bool isFinal = false;
  std::vector<std::string> previous;  // the words of the last hypothesis

  std::string committedText() const;
  std::string tentativeText() const;
  std::string display() const;

  void update(std::string_view hypothesis);
  void finish(std::string_view transcript);
  void reset();

  bool operator==(const LiveTranscript&) const = default;
};

}  // namespace dorvik
