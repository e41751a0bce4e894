#pragma once

// Finds where vocabulary terms were spoken: runs the CTC models over 16 kHz mono audio to get
// per-frame log-probabilities (one 15 s window, or overlapping windows stitched together for
// longer audio), then searches every term's CTC tokens through them. A value: copies share
// the models and hold no mutable state.

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcLogProbMatrix.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

namespace quenvox {

class CtcKeywordSpotter {
 public:
  struct CtcLogProbResult {
    CtcLogProbMatrix logProbs;
    double frameDuration = 0;           // seconds per kept frame
    std::int64_t totalFrames = 0;       // frames in logProbs
    std::int64_t audioSamplesUsed = 0;  // valid samples of the window, or the whole input when chunked
  };

  struct KeywordDetection {
    CustomVocabularyTerm term;
    float score = 0;              // mean log-probability per non-wildcard token
    std::int64_t totalFrames = 0;  // frames of the whole matrix
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    double startTime = 0;  // seconds: frame x frame duration
    double endTime = 0;
  };

  struct SpotKeywordsResult {
    std::vector<KeywordDetection> detections;  // by term in vocabulary order, then by time
    CtcLogProbMatrix logProbs;                 // the matrix that was searched
    double frameDuration = 0;
    std::int64_t totalFrames = 0;
  };

  // `blankId` is the column of the CTC blank (the boosting session passes the size of the
  // CTC vocabulary).
  CtcKeywordSpotter(CtcModels models, std::int64_t blankId);

  const CtcModels& models() const { return models_; }
  std::int64_t blankId() const { return blankId_; }
  std::int64_t sampleRate() const { return sampleRate_; }
  std::int64_t maxModelSamples() const { return maxModelSamples_; }
  std::int64_t chunkOverlapSamples() const { return chunkOverlapSamples_; }
  float temperature() const { return temperature_; }
  float blankBias() const { return blankBias_; }

  // Log-probabilities of the audio (none for empty audio), then every term of the vocabulary
  // of at least `minTermLength` characters with CTC ids (or else supplied token ids) searched
  // through them. Without `minScore` every term needs -15; with one, terms of more than three
  // tokens get one point less per extra token. Throws what the models throw, ASRError for an
  // output of the wrong form, and the caller's cancellation error between windows.
  SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                              const CustomVocabularyContext& customVocabulary,
                                              std::optional<float> minScore = std::nullopt,
                                              const platform::CancellationToken& token = {}) const;
  // The same search on a matrix already computed (kept in the result). Never fails.
  SpotKeywordsResult spotKeywordsFromLogProbs(CtcLogProbMatrix logProbs, double frameDuration,
                                              const CustomVocabularyContext& customVocabulary,
                                              std::optional<float> minScore = std::nullopt) const;
  // The best path of the keyword inside frames [searchStartFrame, searchEndFrame).
  CtcHit ctcWordSpotConstrained(const CtcLogProbMatrix& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                std::int64_t searchStartFrame, std::int64_t searchEndFrame) const;

  // Raw logits to log-probabilities: a log-softmax at the temperature per frame, then the blank
  // bias subtracted from the blank column when it lies inside the row.
  static CtcLogProbMatrix applyLogSoftmax(const CtcLogProbMatrix& rawLogits, std::int64_t blankId, float temperature,
                                          float blankBias);

 private:
  CtcLogProbResult computeLogProbs(const std::vector<float>& audioSamples, const platform::CancellationToken& token) const;
  CtcLogProbResult computeWithStagedModels(const float* samples, std::int64_t count) const;
  CtcLogProbResult computeLogProbsChunked(const std::vector<float>& audioSamples,
                                          const platform::CancellationToken& token) const;
  CtcLogProbMatrix makeLogProbs(const platform::MLMultiArray& output) const;
  CtcLogProbMatrix trimLogProbs(CtcLogProbMatrix logProbs, std::int64_t audioSampleCount) const;

  CtcModels models_;
  std::int64_t blankId_;
  std::int64_t sampleRate_ = CtcModelTable::sampleRate;
  std::int64_t maxModelSamples_ = CtcModelTable::maxModelSamples;
  std::int64_t chunkOverlapSamples_ = CtcModelTable::chunkOverlapSamples;
  float temperature_ = ContextBiasingConstants::ctcTemperature;
  float blankBias_ = ContextBiasingConstants::blankBias;
};

}  // namespace quenvox
