#pragma once

#include <string>
#include <vector>

namespace dorvik {

// One language's fixed table of spoken phrases: whole-utterance commands, the words of change
// and rewrite requests, spoken line breaks, filler words and number words. A phrase is one or
// more words in ordinary spelling; readers compare folded words (CommandPhrasebook::fold).
struct CommandPhrases {
  std::string code;  // two-letter language code
  std::vector<std::string> undo;
  std::vector<std::string> deleteLastWord;
  std::vector<std::string> deleteLastSentence;
  std::vector<std::string> capitalise;
  std::vector<std::string> scratch;
  std::vector<std::string> changeVerbs;       // single words that open a change command
  std::vector<std::string> changeConnectors;  // single words between the old and the new phrase
  std::vector<std::string> rewritePrefixes;
  std::vector<std::string> makePrefixes;
  std::vector<std::string> makeMarkers;  // comparison words between a make prefix and its adjective
  std::vector<std::string> makeWords;    // adjectives that may close a make request
  std::vector<std::string> rewriteShortcuts;
  std::vector<std::string> newLine;
  std::vector<std::string> newParagraph;
  std::vector<std::string> fillers;
  // Eleven entries: entry n spells the number n; its first spelling is the one written.
  std::vector<std::vector<std::string>> numbers;
  // A change whose phrase is not found as spoken is tried again with word stems.
  bool inflected = false;

  bool operator==(const CommandPhrases&) const = default;
};

}  // namespace dorvik
