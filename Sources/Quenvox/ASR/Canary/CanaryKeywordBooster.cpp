/*
 * Corrects a transcript with custom vocabulary terms that a CTC keyword spotter hears in the same
 * audio. boost spots the terms and keeps the best-scoring detection per lower-cased term. It then
 * takes each term, longest first: it leaves the transcript alone when the term is already there,
 * replaces the most similar run of words with it, or, when allowed, inserts it at the word
 * position matching its start time. CtcKeywordSpotting adapts a CtcKeywordSpotter to the
 * KeywordSpotting interface, and tokenized fills in the CTC token ids the spotter needs.
 */
#include "Quenvox/ASR/Canary/CanaryKeywordBooster.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

namespace quenvox {

namespace {

// One term's strongest detection, with its score and its start in the audio in seconds, the same
// unit boost uses for duration.
struct Candidate {
  CustomVocabularyTerm term;
  float score = 0;
  double startTime = 0;
};

// Splits on single spaces only, so runs of spaces give no empty words; " a  b " gives {"a", "b"}.
// Tabs and newlines stay inside words.
std::vector<std::string> spaceSeparated(std::string_view text) {
  std::vector<std::string> words;
  std::size_t position = 0;
  while (position < text.size()) {
    // find gives npos when no space remains; min clamps it to the end, so the last word is taken
    // and the loop stops.
    const std::size_t end = std::min(text.find(' ', position), text.size());
    if (end > position) words.emplace_back(text.substr(position, end - position));
    position = end + 1;
  }
  return words;
}

// Joins with one space between words; an empty range gives an empty string.
std::string joined(std::vector<std::string>::const_iterator begin, std::vector<std::string>::const_iterator end) {
  std::string text;
  for (auto word = begin; word != end; ++word) {
    if (word != begin) text.push_back(' ');
    text += *word;
  }
  return text;
}

std::string joined(const std::vector<std::string>& words) { return joined(words.begin(), words.end()); }

}  // namespace

std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotting::spot(const std::vector<float>& audioSamples,
                                                                          const CustomVocabularyContext& vocabulary,
                                                                          float minScore) const {
  // Only the detections are passed on; the rest of the spotter's result is dropped.
  return spotter_.spotKeywordsWithLogProbs(audioSamples, vocabulary, minScore).detections;
}

CanaryKeywordBooster::CanaryKeywordBooster(std::shared_ptr<const KeywordSpotting> spotter,
                                           std::shared_ptr<const CtcTokenizer> tokenizer, float minScore,
                                           float minSimilarity, float maxSimilarity, bool insertOnMiss,
                                           float insertScoreFloor)
    : spotter_(std::move(spotter)),
      tokenizer_(std::move(tokenizer)),
      minScore_(minScore),
      minSimilarity_(minSimilarity),
      maxSimilarity_(maxSimilarity),
      insertOnMiss_(insertOnMiss),
      insertScoreFloor_(insertScoreFloor) {}

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor) {
  // The booster always uses the ctc110m variant and the default maximum similarity; the caller
  // chooses only the other thresholds.
  const auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
  CtcModels models = CtcModels::load(folder, CtcModelVariant::ctc110m);
  auto tokenizer = std::make_shared<const CtcTokenizer>(CtcTokenizer::load());
  auto spotter = std::make_shared<const CtcKeywordSpotting>(CtcKeywordSpotter(std::move(models), ctcBlankId));
  return CanaryKeywordBooster(std::move(spotter), std::move(tokenizer), minScore, minSimilarity, defaultMaxSimilarity,
                              insertOnMiss, insertScoreFloor);
}

std::string CanaryKeywordBooster::normalize(std::string_view text) {
  // Lower-cases first, then drops each punctuation scalar whole and copies the bytes of the
  // others, so "Hello, World!" gives "hello world".
  const std::string lower = platform::UnicodeText::lowercased(text);
  std::string kept;
  for (std::size_t offset = 0; offset < lower.size();) {
    const std::size_t start = offset;
    // decode advances offset past one scalar, so start to offset spans exactly its bytes.
    const char32_t scalar = platform::UnicodeText::decode(lower, offset);
    if (!platform::UnicodeText::isPunctuation(scalar)) kept.append(lower, start, offset - start);
  }
  return kept;
}

CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext& vocabulary) const {
  CustomVocabularyContext result = vocabulary;
  for (auto& term : result.terms) {
    // Terms that already carry CTC ids keep them. The others are encoded from their text and keep
    // their existing tokenIds.
    if (term.ctcTokenIds() && !term.ctcTokenIds()->empty()) continue;
    term = term.withTokens(tokenizer_->encode(term.text()), term.tokenIds());
  }
  return result;
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string& transcript,
                                                         const std::vector<float>& audioSamples,
                                                         const CustomVocabularyContext& vocabulary) const {
  const auto detections = spotter_->spot(audioSamples, tokenized(vocabulary), minScore_);

  // The best detection per lower-cased term; an earlier one wins a tie. Kept in first-seen
  // order, so equal candidates are processed deterministically.
  std::vector<Candidate> candidates;
  std::map<std::string, std::size_t> byTerm;
  for (const auto& detection : detections) {
    // Filtered again here so that no detection under minScore_ becomes a candidate, whatever the
    // spotter returns.
    if (detection.score < minScore_) continue;
    const std::string& key = detection.term.textLowercased();
    const auto found = byTerm.find(key);
    if (found == byTerm.end()) {
      byTerm.emplace(key, candidates.size());
      candidates.push_back({detection.term, detection.score, detection.startTime});
    } else if (candidates[found->second].score < detection.score) {
      candidates[found->second] = {detection.term, detection.score, detection.startTime};
    }
  }

  Result result;
  for (const auto& candidate : candidates) result.detected.push_back(candidate.term.text());
  // detected lists every candidate in NFC order, whether or not it gets applied.
  std::sort(result.detected.begin(), result.detected.end(), [](const std::string& a, const std::string& b) {
    return platform::UnicodeText::nfc(a) < platform::UnicodeText::nfc(b);
  });
  if (candidates.empty()) {
    result.text = transcript;
    return result;
  }

  // Audio length in seconds at 16 kHz, at least 1 ms so the ratio below never divides by zero.
  const double duration = std::max(static_cast<double>(audioSamples.size()) / 16000.0, 0.001);
  // Orders by more words first, then by higher score; the sort is stable, so ties keep first-seen
  // order. Handling "New York City" before "York" lets the shorter term find itself already
  // present.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    const std::size_t wordsA = spaceSeparated(a.term.text()).size();
    const std::size_t wordsB = spaceSeparated(b.term.text()).size();
    if (wordsA != wordsB) return wordsA > wordsB;
    return a.score > b.score;
  });

  std::vector<std::string> words = spaceSeparated(transcript);
  for (const Candidate& candidate : candidates) {
    const std::string& lowered = candidate.term.textLowercased();
    // Substring test on the current lower-cased text, so "cat" counts as present inside
    // "concatenate", and earlier replacements count too.
    if (platform::UnicodeText::lowercased(joined(words)).find(lowered) != std::string::npos) continue;

    const std::vector<std::string> termWords = spaceSeparated(candidate.term.text());
    // An empty term still gets a one-word window.
    const std::size_t span = std::max<std::size_t>(termWords.size(), 1);
    std::optional<std::size_t> bestWindow;
    float bestSimilarity = 0;
    // Windows are exactly span words long. Similarity must be strictly greater, so the earliest of
    // equal windows wins and a similarity of 0 never selects one.
    for (std::size_t start = 0; words.size() >= span && start + span <= words.size(); ++start) {
      const auto first = words.begin() + static_cast<std::ptrdiff_t>(start);
      const float similarity =
          VocabularyText::stringSimilarity(normalize(joined(first, first + static_cast<std::ptrdiff_t>(span))), lowered);
      if (similarity > bestSimilarity) {
        bestSimilarity = similarity;
        bestWindow = start;
      }
    }
    // Words this alike already say the term: writing it again would only duplicate it.
    if (bestWindow && bestSimilarity >= maxSimilarity_) continue;
    if (bestWindow && bestSimilarity >= minSimilarity_) {
      const auto first = words.begin() + static_cast<std::ptrdiff_t>(*bestWindow);
      // The window is swapped for the term's own words in their original case; the word count
      // changes only for an empty term.
      words.erase(first, first + static_cast<std::ptrdiff_t>(span));
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(*bestWindow), termWords.begin(), termWords.end());
      result.applied.push_back(candidate.term.text());
      continue;
    }
    // Insertion needs the option set, a score of at least insertScoreFloor_, and at least one word
    // to place the term among.
    if (!insertOnMiss_ || candidate.score < insertScoreFloor_ || words.empty()) continue;
    double ratio = candidate.startTime / duration;
    // Catches negative and NaN start times, since NaN fails every comparison.
    if (!(ratio >= 0)) ratio = 0;
    ratio = std::min(ratio, 1.0);
    const auto count = static_cast<double>(words.size());
    // Maps time to a gap between words: a start of 2.5 s in 10 s over 8 words gives round(2.0) =
    // 2, before the third word, and a ratio of 1.0 appends at the end.
    const auto position = static_cast<std::size_t>(std::min(std::round(ratio * count), count));
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(position), termWords.begin(), termWords.end());
    result.applied.push_back(candidate.term.text());
  }
  // Words are rejoined with single spaces, so the transcript's original spacing is not kept.
  result.text = joined(words);
  return result;
}

}  // namespace quenvox
