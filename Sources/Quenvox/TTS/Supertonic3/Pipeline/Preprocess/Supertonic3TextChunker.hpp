#pragma once

// Cuts a caller's text into chunks short enough for one synthesis pass, along paragraph,
// sentence, comma and word boundaries, in that order of preference. Lengths count
// user-perceived characters.

#include <string>
#include <string_view>
#include <vector>

namespace quenvox {

class Supertonic3TextChunker {
 public:
  // The chunks in reading order, trimmed, none empty; a single word longer than maxLen stays
  // whole.
  static std::vector<std::string> chunk(std::string_view text, int maxLen);

  // Splits a chunk further until the tagged, normalised form of every piece fits one id row
  // (decomposition can make a short chunk, Korean above all, exceed it). Throws
  // Supertonic3Error::unsupportedLanguage for a language outside the family's, and textTooLong
  // for a single word that cannot fit.
  static std::vector<std::string> splitToFit(const std::string& chunk, const std::string& language);

 private:
  static std::vector<std::string> splitParagraphs(std::string_view text);
  static std::vector<std::string> splitSentences(std::string_view text);
  static void packSentences(std::string_view text, int maxLen, std::vector<std::string>& chunks);
  static void packCommas(std::string_view text, int maxLen, std::vector<std::string>& chunks);
  static void packWords(std::string_view text, int maxLen, std::vector<std::string>& chunks);
};

}  // namespace quenvox
