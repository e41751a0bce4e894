#pragma once

// The timing of one word, and the words of a run of token timings. JSON form: "word",
// "startTime", "endTime"; every key is required when reading.

#include <nlohmann/json_fwd.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "Quenvox/ASR/Shared/TokenTiming.hpp"

namespace quenvox {

struct WordTiming {
  std::string word{};
  double startTime = 0;  // seconds
  double endTime = 0;

  bool operator==(const WordTiming&) const = default;
};

// A word of a token run with the indices of the tokens it was built from.
struct TokenWord {
  WordTiming timing{};
  std::int64_t firstToken = 0;  // the token that opened the word
  std::int64_t endToken = 0;    // one past the word's last usable token
  bool contiguous = true;       // no skipped token lies between its first and last token

  bool operator==(const TokenWord&) const = default;
};

// Joins tokens into words: a token starting with "▁" or a space starts a word (without that
// first character), any other token extends the word being built (or starts one when that is
// empty); empty, "<blank>" and "<pad>" tokens are skipped. Words are trimmed of spaces and
// tabs, and a word left empty is dropped. A word ends at its last usable token.
std::vector<TokenWord> groupTokensIntoWords(const std::vector<TokenTiming>& tokens);
// The timings of groupTokensIntoWords.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);

void to_json(nlohmann::ordered_json& json, const WordTiming& timing);
void from_json(const nlohmann::ordered_json& json, WordTiming& timing);

}  // namespace quenvox
