/*
 * Builds rescorer inputs without a model. The letter tokenizer is written once into a temporary
 * folder and loaded once. Frame matrices make each frame favour a single token, and `speak` turns
 * words into such frames with each word's time span. Helpers also time transcript words, build
 * terms carrying the tokenizer's CTC ids, and wrap everything in a rescorer over a model-less
 * spotter. letterCtcTokenizer depends on letterTokenizerFolder having written the file first.
 */
#include "QuenvoxCustomVocabularyTests/RescorerFixtures.hpp"

#include "QuenvoxCustomVocabularyTests/TokenizerFixtures.hpp"

namespace quenvoxtests {

using quenvox::VocabularyRescorer;

quenvox::CtcLogProbMatrix framesSaying(const std::vector<std::int64_t>& frameTokens) {
  // Row-major, one row of rescorerWidth columns per frame, all at -20. Then one cell per row is
  // raised, so every token id must lie in [0, rescorerWidth).
  std::vector<float> values(frameTokens.size() * rescorerWidth, -20.0f);
  for (std::size_t t = 0; t < frameTokens.size(); ++t) {
    values[t * rescorerWidth + static_cast<std::size_t>(frameTokens[t])] = -0.5f;
  }
  return quenvox::CtcLogProbMatrix(static_cast<std::int64_t>(frameTokens.size()), rescorerWidth, std::move(values));
}

const std::filesystem::path& letterTokenizerFolder() {
  // Function-local statics are initialised once, even across threads. The folder lives until exit,
  // so the returned path stays valid, and the file is written only on the first call.
  static const testsupport::TemporaryDirectory folder;
  static const bool written = [] {
    writeTokenizer(folder.path(), letterTokenizer());
    return true;
  }();
  (void)written;
  return folder.path();
}

const quenvox::CtcTokenizer& letterCtcTokenizer() {
  // Loaded on first use and shared by every later caller.
  static const auto tokenizer = quenvox::CtcTokenizer::load(letterTokenizerFolder());
  return tokenizer;
}

Utterance speak(const std::vector<std::string>& words) {
  // Example, "ab": it encodes with the marker to ▁a=100 and b=3. Two leading blanks put the word's
  // start at 2 × 0.08 = 0.16 s. The frames 100,100,3,3 bring its end to 6 × 0.08 = 0.48 s, and the
  // blank after it means the next word starts at 0.56 s.
  std::vector<std::int64_t> frames{rescorerBlank, rescorerBlank};
  Utterance utterance;
  for (const auto& word : words) {
    const double start = static_cast<double>(frames.size()) * rescorerFrameDuration;
    for (const auto token : letterCtcTokenizer().encode(word)) frames.insert(frames.end(), 2, token);
    // The span ends before the word's trailing blank frame.
    utterance.spans.emplace_back(start, static_cast<double>(frames.size()) * rescorerFrameDuration);
    frames.push_back(rescorerBlank);
  }
  frames.insert(frames.end(), 2, rescorerBlank);
  utterance.logProbs = framesSaying(frames);
  return utterance;
}

VocabularyRescorer::WordTiming timedWord(std::string word, double start, double end) {
  return {std::move(word), start, end, std::nullopt};
}

std::vector<VocabularyRescorer::WordTiming> spreadWords(const std::vector<std::string>& words, double start,
                                                        double end) {
  std::vector<VocabularyRescorer::WordTiming> timed;
  // Example: three words over [0, 0.6] take [0, 0.2], [0.2, 0.4] and [0.4, 0.6]. With no words the
  // loop never runs, so the step is never used.
  const double step = (end - start) / static_cast<double>(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    timed.push_back(timedWord(words[i], start + step * static_cast<double>(i), start + step * static_cast<double>(i + 1)));
  }
  return timed;
}

quenvox::CustomVocabularyTerm encodedTerm(const std::string& text, std::vector<std::string> aliases,
                                          std::optional<float> minSimilarity) {
  return quenvox::CustomVocabularyTerm({.text = text,
                                        .aliases = aliases.empty() ? std::nullopt : std::optional(std::move(aliases)),
                                        .ctcTokenIds = letterCtcTokenizer().encode(text),
                                        .minSimilarity = minSimilarity});
}

VocabularyRescorer::Config plainConfig() {
  // Designated initialisers leave every field not named here at its Config default.
  return {.useAdaptiveThresholds = true,
          .referenceTokenCount = 3,
          .shortTermCbwTaperPivot = 1,
          .shortTermCbwTaperExponent = 2.0f,
          .spotterRescueMinSimilarity = 0.0f,
          .spotterRescueMultiWordMinSimilarity = 0.0f,
          .spotterRescueEnabled = true};
}

// The config starts as plainConfig(), so the fluent setters change only what a test names.
RescorerSetup::RescorerSetup() : config(plainConfig()) {}

VocabularyRescorer letterRescorer(std::vector<quenvox::CustomVocabularyTerm> terms, const RescorerSetup& setup) {
  quenvox::CustomVocabularyContext vocabulary;
  vocabulary.terms = std::move(terms);
  // Only the terms and minTermLength are set; the other vocabulary values keep their
  // CustomVocabularyContext defaults.
  vocabulary.minTermLength = setup.minTermLength;
  std::optional<quenvox::CtcTokenizer> tokenizer;
  // Copies the shared tokenizer; withoutTokenizer() leaves the optional empty.
  if (setup.withTokenizer) tokenizer = letterCtcTokenizer();
  // The spotter gets empty models and rescorerBlank as its blank id, matching the matrices
  // framesSaying builds.
  return VocabularyRescorer(quenvox::CtcKeywordSpotter(quenvox::CtcModels{}, rescorerBlank), std::move(vocabulary),
                            std::move(tokenizer), setup.config, setup.options);
}

}  // namespace quenvoxtests
