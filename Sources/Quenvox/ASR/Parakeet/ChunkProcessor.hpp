#pragma once

// Transcription of audio longer than one model window: overlapping chunks decoded by the
// transcription manager's models and merged into one result. The manager builds one per long
// transcription, field by field, and calls process().

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Quenvox/ASR/Shared/ASRResult.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioSampleSource.hpp"
#include "Quenvox/Shared/Language.hpp"

namespace quenvox {

class AsrManager;

struct ChunkProcessor {
  // Receives fractions of the work done (0 to 1), possibly from worker threads.
  using ProgressHandler = std::function<void(double)>;

  std::shared_ptr<const AudioSampleSource> sampleSource;
  std::int64_t totalSamples = 0;
  AppLogger logger{"ChunkProcessor"};
  double overlapSeconds = 2.0;
  // Samples of context before each chunk that its mel front end sees.
  std::int64_t melContextSamples = 1280;
  std::int64_t noMelWarmupPrefixFrames = 0;

  // The whole source as one result, each chunk from a fresh decoder state, with the
  // processing time measured from `startTime` on the manager's clock. The error of any chunk
  // is thrown on unchanged.
  ASRResult process(AsrManager& manager, platform::TimePoint startTime, const ProgressHandler& progressHandler,
                    std::optional<Language> language, const platform::CancellationToken& cancellation = {}) const;
};

}  // namespace quenvox
