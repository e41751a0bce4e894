/*
 * Cuts a run of characters into words by Viterbi decoding. For each position it keeps the best log
 * score of ending in each of the four states and the predecessor that gave it. It then picks the
 * last state, traces the back-pointers to the start, and closes a word at every end or single
 * state. The tables are only read; the score and back-pointer matrices are local to each call.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinJiebaHmm.hpp"

#include <array>
#include <limits>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox {

namespace {

// These numbers index the columns of every table row and match JiebaHmmState.
constexpr int jiebaBegin = 0, jiebaMiddle = 1, jiebaEnd = 2, jiebaSingle = 3;

// The states that may precede each state, in the order they are tried.
constexpr std::array<std::array<int, 2>, 4> jiebaPredecessors{{
    {jiebaEnd, jiebaSingle},    // begin
    {jiebaMiddle, jiebaBegin},  // middle
    {jiebaBegin, jiebaMiddle},  // end
    {jiebaSingle, jiebaEnd},    // single
}};

}  // namespace

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
  const auto characters = platform::UnicodeText::characters(text);
  const std::size_t count = characters.size();
  // An empty text has no words; one character is a word by itself and needs no tables.
  if (count == 0) return {};
  if (count == 1) return {std::string(characters[0])};

  constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
  // An unknown character scores the same in every state, so only the start and transition values
  // decide its tag.
  const MandarinJiebaHmmTables::Row unknown{MandarinJiebaHmmTables::unknownCharLogProb,
                                            MandarinJiebaHmmTables::unknownCharLogProb,
                                            MandarinJiebaHmmTables::unknownCharLogProb,
                                            MandarinJiebaHmmTables::unknownCharLogProb};
  const auto emission = [&](std::size_t position) -> const MandarinJiebaHmmTables::Row& {
    const auto found = tables_.emit().find(std::string(characters[position]));
    return found == tables_.emit().end() ? unknown : found->second;
  };

  std::vector<std::array<double, 4>> scores(count, {minusInfinity, minusInfinity, minusInfinity, minusInfinity});
  std::vector<std::array<int, 4>> back(count, {0, 0, 0, 0});
  for (int state = 0; state < 4; ++state) {
    // A word cannot open in the middle or at its end, so those states are impossible at position
    // 0.
    scores[0][state] = (state == jiebaMiddle || state == jiebaEnd) ? minusInfinity
                                                                  : tables_.start()[state] + emission(0)[state];
    back[0][state] = state;
  }
  for (std::size_t position = 1; position < count; ++position) {
    const auto& emitted = emission(position);
    for (int state = 0; state < 4; ++state) {
      double best = minusInfinity;
      // The first listed predecessor stays as the back-pointer when every candidate is minus
      // infinity.
      int bestPredecessor = jiebaPredecessors[state][0];
      for (const int predecessor : jiebaPredecessors[state]) {
        const double candidate = scores[position - 1][predecessor] + tables_.trans()[predecessor][state] + emitted[state];
        if (candidate > best) {
          best = candidate;
          bestPredecessor = predecessor;
        }
      }
      scores[position][state] = best;
      back[position][state] = bestPredecessor;
    }
  }

  std::vector<int> states(count);
  // The last character must close a word, so only single and end compete; a tie goes to end.
  states[count - 1] = scores[count - 1][jiebaSingle] > scores[count - 1][jiebaEnd] ? jiebaSingle : jiebaEnd;
  for (std::size_t position = count - 1; position >= 1; --position) {
    states[position - 1] = back[position][states[position]];
  }

  std::vector<std::string> words;
  std::size_t wordStart = 0;
  const auto wordOf = [&](std::size_t first, std::size_t last) {
    std::string word;
    for (std::size_t index = first; index <= last; ++index) word += characters[index];
    return word;
  };
  // Begin and middle only extend the current word. For example, states begin, end, single over ABC
  // give "AB" then "C".
  for (std::size_t position = 0; position < count; ++position) {
    if (states[position] == jiebaEnd) {
      words.push_back(wordOf(wordStart, position));
      wordStart = position + 1;
    } else if (states[position] == jiebaSingle) {
      words.emplace_back(characters[position]);
      wordStart = position + 1;
    }
  }
  if (wordStart < count) words.push_back(wordOf(wordStart, count - 1));
  return words;
}

}  // namespace quenvox
