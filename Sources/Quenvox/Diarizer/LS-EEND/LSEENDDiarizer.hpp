#pragma once

// The LS-EEND diarizer: audio streamed in pieces or given whole, at any rate, becomes a speaker
// timeline. Every chunk ready at a call runs through the model and all of them reach the
// timeline as one finalized update. Named voices are enrolled by running a sample through the
// live model and naming the slot it activates; an enrollment that cannot bind a slot, or
// fails, leaves everything as it was. Driven by one thread at a time; its parts lock
// themselves.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Quenvox/Diarizer/DiarizerTimeline/Diarizer.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimelineConfig.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

class LSEENDDiarizer : public Diarizer {
 public:
  // No model yet; without a configuration the timeline has 1 slot of 0.1 s frames.
  explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  // Attaches the model at once; the timeline takes the model's speaker count and frame
  // duration, every other value from the configuration. Throws what the front end throws.
  explicit LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                          std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  // Loads a variant from the default model cache on the CPU, then attaches it.
  static std::unique_ptr<LSEENDDiarizer> make(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                              std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

  // Replaces the model, front end and timeline; a failure changes nothing.
  void initialize(std::shared_ptr<LSEENDModel> model);
  void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                  const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                  platform::MLComputeUnits computeUnits = platform::MLComputeUnits::cpuOnly,
                  const DownloadProgressHandler& progressHandler = nullptr);

  bool isAvailable() const override { return model_ != nullptr; }
  std::int64_t numFramesProcessed() const override { return timeline_->numFinalizedFrames(); }
  std::optional<int> targetSampleRate() const override { return targetSampleRate_; }
  std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
  std::optional<int> numSpeakers() const override { return numSpeakers_; }
  std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }
  // Later updates go to this timeline.
  void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) { timeline_ = std::move(timeline); }
  const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }
  std::int64_t framesFedToModel() const { return framesFedToModel_; }
  const std::shared_ptr<LSEENDModel>& model() const { return model_; }

  void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
  std::optional<DiarizerTimelineUpdate> process(const platform::CancellationToken& cancellation = {}) override;
  std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                                const platform::CancellationToken& cancellation = {}) override;
  // The progress callback receives (samples processed, samples to process, chunks processed).
  // A whole recording keeps the model state exactly when it keeps the enrolled speakers, so
  // kept names stay on the slots the model learnt for them.
  std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                    std::optional<double> sourceSampleRate,
                                                    std::optional<bool> keepingEnrolledSpeakers,
                                                    bool finalizeOnCompletion,
                                                    const ProgressCallback& progressCallback,
                                                    const platform::CancellationToken& cancellation = {}) override;
  std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                    std::optional<bool> keepingEnrolledSpeakers,
                                                    bool finalizeOnCompletion,
                                                    const ProgressCallback& progressCallback,
                                                    const platform::CancellationToken& cancellation = {}) override;
  void reset() override;
  void cleanup() override;
  std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio, std::optional<double> sourceSampleRate,
                                                 std::optional<std::string> named, bool overwritingAssignedSpeakerName,
                                                 const platform::CancellationToken& cancellation = {}) override;
  std::optional<DiarizerTimelineUpdate> finalizeSession(const platform::CancellationToken& cancellation = {}) override;

 private:
  // One pass over every ready chunk. The predictions computed before a failure still reach
  // the timeline before it is rethrown, so later frames keep their times.
  std::optional<DiarizerTimelineUpdate> flush(bool recordFrames, const ProgressCallback& progressCallback,
                                              const platform::CancellationToken& cancellation);
  void requireModel() const;
  std::shared_ptr<DiarizerTimeline> completeRecording(const std::function<void()>& enqueue,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion, const ProgressCallback& progressCallback,
                                                      const platform::CancellationToken& cancellation);

  std::shared_ptr<LSEENDModel> model_;
  std::unique_ptr<LSEENDFeatureProvider> session_;
  std::shared_ptr<DiarizerTimeline> timeline_;
  std::optional<int> targetSampleRate_;
  std::optional<double> modelFrameHz_;
  std::optional<int> numSpeakers_;
  std::int64_t framesFedToModel_ = 0;
  DiarizerTimelineConfig timelineConfig_;
  bool finalized_ = false;
  AppLogger logger_{"LSEENDDiarizer"};
};

}  // namespace quenvox
