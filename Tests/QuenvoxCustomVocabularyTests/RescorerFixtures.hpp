#pragma once

// Spoken audio as the rescorer sees it, without a model: a log-probability matrix in which
// each frame plainly says one CTC token (or the blank), built from words run through the
// letter tokenizer, and the timed transcript words a recogniser might have made of it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvoxtests {

inline constexpr std::int64_t rescorerWidth = 128;  // letter tokenizer ids (merges up to 110), blank last
inline constexpr std::int64_t rescorerBlank = rescorerWidth - 1;
inline constexpr double rescorerFrameDuration = 0.08;

// Each frame's token (rescorerBlank for a blank) at log-probability -0.5, every other
// column at -20 (both exact in binary, so sums of scores are exact).
quenvox::CtcLogProbMatrix framesSaying(const std::vector<std::int64_t>& frameTokens);

// The letter tokenizer, written once into a folder of its own.
const quenvox::CtcTokenizer& letterCtcTokenizer();
const std::filesystem::path& letterTokenizerFolder();

// Words spoken one after another: two blank frames, then every token of each word (encoded
// with its word-start marker) held for two frames and a blank frame after each word, then
// two blank frames. `spans` holds each word's start and end in seconds.
struct Utterance {
  quenvox::CtcLogProbMatrix logProbs;
  std::vector<std::pair<double, double>> spans;
};
Utterance speak(const std::vector<std::string>& words);

// A transcript word over the given stretch of seconds (no token range).
quenvox::VocabularyRescorer::WordTiming timedWord(std::string word, double start, double end);
// The transcript words spread evenly over [start, end].
std::vector<quenvox::VocabularyRescorer::WordTiming> spreadWords(const std::vector<std::string>& words, double start,
                                                                 double end);

// A term with the letter tokenizer's CTC ids of its text.
quenvox::CustomVocabularyTerm encodedTerm(const std::string& text, std::vector<std::string> aliases = {},
                                          std::optional<float> minSimilarity = std::nullopt);

// Rescue on, no similarity floors, adaptive weights with the default taper.
quenvox::VocabularyRescorer::Config plainConfig();

// Set field by field. (Built out of line: g++ 12 takes the inlined copies of the options'
// optional tree for reads of uninitialised memory.)
struct RescorerSetup {
  RescorerSetup();

  quenvox::VocabularyRescorer::Options options;
  bool withTokenizer = true;
  quenvox::VocabularyRescorer::Config config;
  std::int64_t minTermLength = 3;

  RescorerSetup& debug() {
    options.debugMode = true;
    return *this;
  }
  RescorerSetup& withoutTokenizer() {
    withTokenizer = false;
    return *this;
  }
  RescorerSetup& with(quenvox::VocabularyRescorer::Config value) {
    config = value;
    return *this;
  }
};
// A rescorer over a model-less spotter (blank rescorerBlank), with the letter tokenizer.
quenvox::VocabularyRescorer letterRescorer(std::vector<quenvox::CustomVocabularyTerm> terms,
                                           const RescorerSetup& setup = RescorerSetup());

}  // namespace quenvoxtests
