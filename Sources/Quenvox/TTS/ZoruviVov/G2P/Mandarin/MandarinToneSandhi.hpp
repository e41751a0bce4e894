#pragma once

// The passes over a run of syllables before they are spelt: erhua merging (a following "er"
// r-colours the syllable before it), tone sandhi of bu, yi and runs of third tones, and the
// variant driven by word ranges and part-of-speech tags. Pure functions.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

namespace quenvox {

namespace MandarinErhua {
void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
}

namespace MandarinToneSandhi {
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
}

namespace MandarinToneSandhiPOS {
// One half-open range of syllable indices per word.
using WordRange = std::pair<std::int64_t, std::int64_t>;
// Throws std::invalid_argument, before touching anything, when the tags are not one per word
// or a word range is reversed or, being non-empty, reaches outside the syllables.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, const std::vector<WordRange>& words,
           const std::vector<std::string>& tags);
}  // namespace MandarinToneSandhiPOS

}  // namespace quenvox
