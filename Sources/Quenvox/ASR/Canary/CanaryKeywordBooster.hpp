#pragma once

// Writes custom-vocabulary terms that a CTC keyword spotter hears in the audio into a finished
// transcript (made for Canary's, but independent of it): over the run of transcript words most
// similar to the term, or, when enabled, inserted at the word position the term's start time
// suggests. A term the transcript already holds (as a substring, or as a window at least
// `maxSimilarity` alike) is left alone.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

namespace quenvox {

// The spotter as the booster uses it, so tests can script detections.
class KeywordSpotting {
 public:
  virtual ~KeywordSpotting() = default;
  virtual std::vector<CtcKeywordSpotter::KeywordDetection> spot(const std::vector<float>& audioSamples,
                                                                const CustomVocabularyContext& vocabulary,
                                                                float minScore) const = 0;
};

// The CTC keyword spotter behind that interface.
class CtcKeywordSpotting : public KeywordSpotting {
 public:
  explicit CtcKeywordSpotting(CtcKeywordSpotter spotter) : spotter_(std::move(spotter)) {}
  std::vector<CtcKeywordSpotter::KeywordDetection> spot(const std::vector<float>& audioSamples,
                                                        const CustomVocabularyContext& vocabulary,
                                                        float minScore) const override;

 private:
  CtcKeywordSpotter spotter_;
};

class CanaryKeywordBooster {
 public:
  struct Result {
    std::string text;
    std::vector<std::string> detected;  // every kept term's text, in code-point order
    std::vector<std::string> applied;   // in the order of application
    bool operator==(const Result&) const = default;
  };

  CanaryKeywordBooster(std::shared_ptr<const KeywordSpotting> spotter, std::shared_ptr<const CtcTokenizer> tokenizer,
                       float minScore, float minSimilarity, float maxSimilarity, bool insertOnMiss,
                       float insertScoreFloor);

  // The 110M CTC models (fetched when missing) and their tokenizer, blank id 1024, and
  // `maxSimilarity` 0.97. Rethrows the first failure of those steps.
  static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor);

  // 16 kHz mono samples of the transcript's utterance. Rethrows the spotter's errors.
  Result boost(const std::string& transcript, const std::vector<float>& audioSamples,
               const CustomVocabularyContext& vocabulary) const;

  // Lower case without punctuation (Unicode category P): hyphens and apostrophes go, symbols
  // and spaces stay.
  static std::string normalize(std::string_view text);

  static constexpr float defaultMaxSimilarity = 0.97f;
  static constexpr std::int64_t ctcBlankId = 1024;

 private:
  CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary) const;

  std::shared_ptr<const KeywordSpotting> spotter_;
  std::shared_ptr<const CtcTokenizer> tokenizer_;
  float minScore_;
  float minSimilarity_;
  float maxSimilarity_;
  bool insertOnMiss_;
  float insertScoreFloor_;
};

}  // namespace quenvox
