/*
 * Rewrites tones and erhua in a syllable vector in place. merge drops each er that follows another
 * syllable and flags that syllable. MandarinToneSandhi::apply decides bu and yi from the unchanged
 * input, then rewrites third-tone runs over the whole vector. The POS variant checks its
 * arguments, applies bu and yi with word-aware exceptions, then handles third-tone runs inside
 * each word and one change at each word boundary. Both run bu and yi first; those never become
 * tone 3, so they cannot join a run.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinToneSandhi.hpp"

#include <stdexcept>

namespace quenvox {

namespace {

using Syllables = std::vector<MandarinPinyinNormalizer::Syllable>;

// Every syllable of a run of two or more third tones in [first, last) but the run's last takes
// the second tone.
void sandhiThirdToneRuns(Syllables& syllables, std::size_t first, std::size_t last) {
  std::size_t index = first;
  while (index < last) {
    if (syllables[index].tone != 3) {
      ++index;
      continue;
    }
    std::size_t end = index;
    while (end < last && syllables[end].tone == 3) ++end;
    // For example, tones 3 3 3 become 2 2 3, and a lone 3 stays.
    if (end - index >= 2) {
      for (std::size_t member = index; member + 1 < end; ++member) syllables[member].tone = 2;
    }
    index = end;
  }
}

// The tone yi takes before a syllable of tone `next`, or none (neutral).
int yiToneBefore(int next) {
  // Before tones 1-3 yi takes 4, and before 4 it takes 2 (yi ge becomes yi2 ge4); any other tone,
  // neutral 5 included, gives 1.
  if (next >= 1 && next <= 3) return 4;
  if (next == 4) return 2;
  return 1;
}

}  // namespace

void MandarinErhua::merge(Syllables& syllables) {
  if (syllables.size() < 2) return;
  // Walks from the end, so erasing an element never shifts one not yet visited.
  std::int64_t index = static_cast<std::int64_t>(syllables.size()) - 1;
  while (index >= 1) {
    auto& previous = syllables[static_cast<std::size_t>(index - 1)];
    // Two er in a row stay apart, as does an er after an empty base.
    if (syllables[static_cast<std::size_t>(index)].base == "er" && !previous.base.empty() && previous.base != "er") {
      previous.erhua = true;
      syllables.erase(syllables.begin() + index);
      // Skips the flagged syllable, which was just found not to be er.
      index -= 2;
    } else {
      index -= 1;
    }
  }
}

void MandarinToneSandhi::apply(Syllables& syllables) {
  if (syllables.size() < 2) return;
  // Decisions read this copy, so in yi yi the first yi sees the second's original tone 1 even if
  // that one changes.
  const Syllables input = syllables;
  for (std::size_t index = 1; index < syllables.size(); ++index) {
    const auto& before = input[index - 1];
    const int next = input[index].tone;
    if (before.base == "bu" && before.tone == 4 && next == 4) {
      syllables[index - 1].tone = 2;
    } else if (before.base == "yi" && before.tone == 1) {
      syllables[index - 1].tone = yiToneBefore(next);
    }
  }
  sandhiThirdToneRuns(syllables, 0, syllables.size());
}

void MandarinToneSandhiPOS::apply(Syllables& syllables, const std::vector<WordRange>& words,
                                  const std::vector<std::string>& tags) {
  const auto count = static_cast<std::int64_t>(syllables.size());
  if (tags.size() != words.size()) {
    throw std::invalid_argument("MandarinToneSandhiPOS: " + std::to_string(tags.size()) + " tags for " +
                                std::to_string(words.size()) + " words");
  }
  for (const auto& [lower, upper] : words) {
    if (lower > upper || (lower < upper && (lower < 0 || upper > count))) {
      throw std::invalid_argument("MandarinToneSandhiPOS: word range " + std::to_string(lower) + "..<" +
                                  std::to_string(upper) + " outside " + std::to_string(count) + " syllables");
    }
  }
  if (count <= 1) return;

  // bu and yi, with the word holding each syllable (the last word whose range holds it).
  std::vector<std::int64_t> wordOf(syllables.size(), -1);
  for (std::size_t word = 0; word < words.size(); ++word) {
    // A later word overwrites an earlier one on shared indices; indices no word covers stay -1 and
    // count as no numeral.
    for (auto index = words[word].first; index < words[word].second; ++index) wordOf[static_cast<std::size_t>(index)] = static_cast<std::int64_t>(word);
  }
  for (std::size_t index = 0; index + 1 < syllables.size(); ++index) {
    auto& current = syllables[index];
    const auto& next = syllables[index + 1];
    if (current.base == "bu" && current.tone == 4 && next.tone == 4) {
      // For example, shi bu shi keeps bu at tone 4.
      const bool repeated = index > 0 && syllables[index - 1].base == next.base;  // X bu X
      if (!repeated) current.tone = 2;
    } else if (current.base == "yi" && current.tone == 1) {
      const auto word = wordOf[index];
      // A one-syllable word tagged m keeps yi at tone 1.
      const bool numeral = word >= 0 && words[static_cast<std::size_t>(word)].second -
                                                words[static_cast<std::size_t>(word)].first == 1 &&
                           tags[static_cast<std::size_t>(word)] == "m";
      if (!numeral) current.tone = yiToneBefore(next.tone);
    }
  }

  // Third tones within each word, then across each boundary of two non-empty words.
  for (const auto& [lower, upper] : words) {
    if (lower < upper) sandhiThirdToneRuns(syllables, static_cast<std::size_t>(lower), static_cast<std::size_t>(upper));
  }
  for (std::size_t word = 0; word + 1 < words.size(); ++word) {
    const auto& [lower, upper] = words[word];
    const auto& [nextLower, nextUpper] = words[word + 1];
    if (lower >= upper || nextLower >= nextUpper) continue;
    auto& last = syllables[static_cast<std::size_t>(upper - 1)];
    // Uses the tones left by the in-word pass: words 3 3 | 3 become 2 3 | 3, then 2 2 | 3.
    if (last.tone == 3 && syllables[static_cast<std::size_t>(nextLower)].tone == 3) last.tone = 2;
  }
}

}  // namespace quenvox
