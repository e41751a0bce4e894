#pragma once

// Cuts a run of hanzi into words by Viterbi decoding of the four-state tagging model (begin,
// middle, end of a word, or a word of one character) over the tables. Scores are doubles;
// predecessors are tried in a fixed order and only a strictly better one replaces the best, so
// ties are stable. An immutable value, safe to share.

#include <string>
#include <string_view>
#include <vector>

#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinJiebaHmmTables.hpp"

namespace quenvox {

class MandarinJiebaHmm {
 public:
  explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}

  // The words of `text` in order (their concatenation is the text); never fails.
  std::vector<std::string> segment(std::string_view text) const;

  const MandarinJiebaHmmTables& tables() const { return tables_; }

 private:
  MandarinJiebaHmmTables tables_;
};

}  // namespace quenvox
