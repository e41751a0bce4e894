#pragma once

// What a recogniser asks of vocabulary boosting: the rescoring of a finished stretch of
// transcript against the evidence of the same audio. VocabularyBoostingSession does it with CTC
// keyword spotting.

#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Quenvox/ASR/Shared/TokenTiming.hpp"

namespace quenvox {

class VocabularyBoosting {
 public:
  virtual ~VocabularyBoosting() = default;

  // Rescores the text of one stretch. `tokenTimings` are the timings of exactly that text, in
  // seconds from the first of `audioSamples` (16 kHz mono). Nothing when there is nothing to
  // report. Throws only the caller's cancellation error. Safe to call from any thread.
  virtual std::optional<VocabularyRescorer::RescoreOutput> rescore(
      const std::string& text, const std::vector<TokenTiming>& tokenTimings, const std::vector<float>& audioSamples,
      const platform::CancellationToken& token = {}) const = 0;
};

}  // namespace quenvox
