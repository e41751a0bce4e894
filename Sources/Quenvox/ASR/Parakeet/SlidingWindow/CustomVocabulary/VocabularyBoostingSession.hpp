#pragma once

// Custom-vocabulary boosting for a recogniser: built once per vocabulary (CTC ids filled in,
// the keyword spotter over the CTC models, thresholds by vocabulary size, the rescorer), then
// asked to rescore each finished stretch of transcript against the CTC evidence of the same
// audio. A value that never changes after construction; copies may be used from any thread.

#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoosting.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Quenvox/ASR/Shared/TokenTiming.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

class VocabularyBoostingSession final : public VocabularyBoosting {
 public:
  // Fills missing CTC ids with the tokenizer of the models' cache folder (dropping terms that
  // encode to nothing), builds the spotter with the CTC vocabulary's size as the blank, and
  // creates the rescorer with `config` (Config::defaultConfig() without one). Throws
  // CtcTokenizer::Error when the tokenizer cannot be loaded.
  VocabularyBoostingSession(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                            std::optional<VocabularyRescorer::Config> config = std::nullopt);

  // The rescorer's configuration that the unified recognisers use when their caller gives
  // none: the default with rescue similarities of 0.3 (one word) and 0.5 (several words).
  // Read from the environment once per process.
  static const VocabularyRescorer::Config& itnDefaultConfig();

  // Rescores the text of one stretch. `tokenTimings` are the timings of exactly that text, in
  // seconds from the first of `audioSamples` (16 kHz mono). Nothing when there is nothing to
  // report: no timings or samples, an inference failure (logged), no CTC frames, or neither a
  // replacement nor a detected term. Throws only the caller's cancellation error.
  std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text,
                                                           const std::vector<TokenTiming>& tokenTimings,
                                                           const std::vector<float>& audioSamples,
                                                           const platform::CancellationToken& token = {}) const override;

  // The texts of the detected terms, each once (letter case aside), in order of first
  // appearance in time; equal start times keep the spotter's order.
  static std::vector<std::string> detectedTermTexts(const std::vector<CtcKeywordSpotter::KeywordDetection>& detections);

  // The vocabulary after CTC ids were filled in.
  const CustomVocabularyContext& vocabulary() const { return vocabulary_; }

 private:
  static constexpr double marginSeconds = 0.5;

  AppLogger logger_;
  CustomVocabularyContext vocabulary_;
  CtcKeywordSpotter spotter_;
  VocabularyRescorer rescorer_;
  ContextBiasingConstants::VocabSizeConfig vocabSizeConfig_;
};

}  // namespace quenvox
