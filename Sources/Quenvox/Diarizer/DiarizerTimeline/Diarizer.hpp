#pragma once

// The interface of the streaming end-to-end diarizers: queue audio at any rate, run the model
// over what is ready, and read the session's speaker timeline; diarize whole recordings, enroll
// known voices into named slots, and finish a session. Calls that run the model take a
// cancellation token, checked before each model call.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerSpeaker.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimeline.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimelineUpdate.hpp"

namespace quenvox {

class Diarizer {
 public:
  // (progress so far, total, chunks processed)
  using ProgressCallback = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;

  virtual ~Diarizer() = default;

  // The models are loaded and audio can be processed.
  virtual bool isAvailable() const = 0;
  // Model output frames produced in this session.
  virtual std::int64_t numFramesProcessed() const = 0;
  // Absent before initialization.
  virtual std::optional<int> targetSampleRate() const = 0;
  virtual std::optional<double> modelFrameHz() const = 0;
  virtual std::optional<int> numSpeakers() const = 0;
  virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

  // Queues samples; an absent rate means they are at targetSampleRate() already.
  virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) = 0;
  // Runs the model over the queued audio that is ready; none when nothing new was produced.
  virtual std::optional<DiarizerTimelineUpdate> process(const platform::CancellationToken& cancellation = {}) = 0;
  // addAudio, then process().
  virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate,
                                                        const platform::CancellationToken& cancellation = {}) = 0;
  // A whole recording in a fresh session; `keepingEnrolledSpeakers` absent lets the diarizer
  // decide.
  virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                            std::optional<double> sourceSampleRate,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progressCallback,
                                                            const platform::CancellationToken& cancellation = {}) = 0;
  virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progressCallback,
                                                            const platform::CancellationToken& cancellation = {}) = 0;
  // A new session: buffered audio, model state and the timeline (enrolled speakers included)
  // are cleared.
  virtual void reset() = 0;
  // Releases the models and buffered audio; unavailable until initialized again.
  virtual void cleanup() = 0;
  // Runs one known speaker's audio through the model so that a slot carries the name; the
  // slot's speaker, or none when the enrollment was refused.
  virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                         std::optional<double> sourceSampleRate,
                                                         std::optional<std::string> named,
                                                         bool overwritingAssignedSpeakerName,
                                                         const platform::CancellationToken& cancellation = {}) = 0;
  // Flushes the remaining audio and makes everything final; none when nothing was left.
  virtual std::optional<DiarizerTimelineUpdate> finalizeSession(const platform::CancellationToken& cancellation = {}) = 0;
};

}  // namespace quenvox
