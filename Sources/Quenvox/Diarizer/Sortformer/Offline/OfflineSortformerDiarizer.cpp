/*
 * Diarizes a whole recording with the offline Sortformer network. Samples are resampled to 16 kHz,
 * or non-finite values are replaced, and then turned into centre-padded time-major log-mel
 * features. Windows of 3072 mel frames advance by (384 − overlap) × 8 mel frames, and the network
 * runs once per window. Each later window's four slots are realigned against the already stitched
 * overlap frames and written into a flat frame × slot buffer. A timeline is built from that
 * buffer.
 */
#include "Quenvox/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "Quenvox/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"
#include "Quenvox/Diarizer/Sortformer/SortformerError.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"

namespace quenvox {
namespace {

DiarizerTimelineConfig offlineTimelineConfig(const OfflineSortformerConfig& config,
                                             std::optional<DiarizerTimelineConfig> given) {
  // Without a configuration the default uses 4 slots of 8 × 160 / 16000 = 0.08 s per frame.
  auto timeline = given.value_or(
      DiarizerTimelineConfig::defaultConfig(OfflineSortformerConfig::numSpeakers, config.frameDurationSeconds()));
  // The stitched buffer holds 4 values per frame, so any other slot count is refused at
  // construction.
  if (timeline.numSpeakers != OfflineSortformerConfig::numSpeakers) {
    throw SortformerError::configurationError(fmt::format(
        "the timeline has {} speaker slots, the offline network {}", timeline.numSpeakers,
        OfflineSortformerConfig::numSpeakers));
  }
  return timeline;
}

}  // namespace

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : config_(config), timelineConfig_(offlineTimelineConfig(config, std::move(timelineConfig))) {}

bool OfflineSortformerDiarizer::isAvailable() const {
  // Locked because initialize may replace the models concurrently.
  std::lock_guard lock(mutex_);
  return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(const std::filesystem::path& modelPath,
                                           platform::MLComputeUnits computeUnits) {
  initialize(OfflineSortformerModels::load(config_, modelPath, computeUnits));
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(platform::MLComputeUnits computeUnits,
                                                          const DownloadProgressHandler& progressHandler) {
  // A null cache directory means the default models directory is used.
  initialize(OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits, progressHandler));
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
  std::lock_guard lock(mutex_);
  // The replacement happens under the lock, so a running diarization, which holds it throughout,
  // never sees the models change.
  models_ = std::move(models);
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(
    const std::filesystem::path& audioFileURL, const platform::CancellationToken& cancellation) {
  // The file is already at 16 kHz, so no rate is passed. The span overload then only replaces
  // non-finite samples.
  const auto samples =
      AudioConverter(static_cast<double>(OfflineSortformerConfig::sampleRate)).resampleAudioFile(audioFileURL);
  return processComplete(samples, std::nullopt, cancellation);
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(
    std::span<const float> samples, std::optional<double> sourceSampleRate,
    const platform::CancellationToken& cancellation) {
  std::lock_guard lock(mutex_);
  if (!models_) throw SortformerError::notInitialized();
  std::vector<float> resampled;
  // Resamples only when a rate is given and differs from 16000.
  if (sourceSampleRate && *sourceSampleRate != static_cast<double>(OfflineSortformerConfig::sampleRate)) {
    resampled = AudioConverter(static_cast<double>(OfflineSortformerConfig::sampleRate)).resample(samples, *sourceSampleRate);
  } else {
    // Non-finite samples become silence, as the converter makes them when it resamples.
    resampled.resize(samples.size());
    std::transform(samples.begin(), samples.end(), resampled.begin(), [](float x) { return std::isfinite(x) ? x : 0.0f; });
  }
  // The span now views the local buffer, which lives until the function returns.
  samples = resampled;
  if (samples.empty()) return std::make_shared<DiarizerTimeline>(timelineConfig_);
  const auto features =
      melSpectrogram_.computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
  const std::int64_t melFrames = features.melLength;
  if (melFrames < 1) return std::make_shared<DiarizerTimeline>(timelineConfig_);

  constexpr std::int64_t n = OfflineSortformerConfig::numSpeakers;
  constexpr std::int64_t s = OfflineSortformerConfig::subsamplingFactor;
  constexpr std::int64_t bands = OfflineSortformerConfig::melFeatures;
  constexpr std::int64_t windowMel = OfflineSortformerConfig::windowMelFrames();
  constexpr std::int64_t windowOut = OfflineSortformerConfig::windowOutputFrames;
  // Overlap is clamped to 0 through 383, so the hop is never zero. The default 100 gives (384 −
  // 100) × 8 = 2272 mel frames; 500 gives a hop of 8; −5 gives 3072.
  const std::int64_t overlap = std::min<std::int64_t>(windowOut - 1, config_.overlapOutputFrames);
  const std::int64_t effectiveOverlap = std::max<std::int64_t>(overlap, 0);
  const std::int64_t hop = (windowOut - effectiveOverlap) * s;
  // Rounded up: 5000 mel frames give 625 output frames and 5001 give 626.
  const std::int64_t totalFrames = (melFrames + s - 1) / s;
  std::vector<float> stitched(static_cast<std::size_t>(totalFrames * n), 0.0f);
  std::vector<bool> written(static_cast<std::size_t>(totalFrames), false);

  std::int64_t windows = 0;
  // With 5000 mel frames and a hop of 2272, the first window covers 0 to 3071. The second starts
  // at 2272, holds only 2728 frames, and ends the loop.
  for (std::int64_t w = 0; w < melFrames; w += hop) {
    cancellation.throwIfCancelled();
    const std::int64_t remaining = melFrames - w;
    const std::int64_t valid = std::min(remaining, windowMel);
    const auto preds = models_->runOffline(
        std::span<const float>(features.mel).subspan(static_cast<std::size_t>(w * bands), static_cast<std::size_t>(valid * bands)),
        valid);
    // 2728 valid mel frames give ceil(2728 / 8) = 341 output frames, never more than 384.
    const std::int64_t validOut = std::min((valid + s - 1) / s, windowOut);
    if (static_cast<std::int64_t>(preds.size()) < validOut * n) {
      throw SortformerError::inferenceFailed(
          fmt::format("speaker_preds holds {} values, the window needs {}", preds.size(), validOut * n));
    }
    // Exact, because w is a multiple of the hop, which is a multiple of 8: 2272 / 8 = 284.
    const std::int64_t startOut = w / s;
    std::vector<int> mapping = {0, 1, 2, 3};
    // The first window, or any window without overlap, keeps slot i in stitched slot i.
    if (windows > 0 && overlap > 0) {
      // Compares only frames both windows cover. With 625 frames, startOut 284, 341 valid and
      // overlap 100, k is min(341, 341, 100) = 100.
      const std::int64_t k = std::min({totalFrames - startOut, validOut, effectiveOverlap});
      if (k > 0) {
        mapping = SortformerSpeakerStitcher::alignment(
            std::span<const float>(stitched).subspan(static_cast<std::size_t>(startOut * n), static_cast<std::size_t>(k * n)),
            std::span<const float>(preds).first(static_cast<std::size_t>(k * n)), k, static_cast<int>(n));
      }
    }
    for (std::int64_t i = 0; i < validOut && startOut + i < totalFrames; ++i) {
      const std::int64_t frame = startOut + i;
      const bool seen = written[static_cast<std::size_t>(frame)];
      for (std::int64_t speaker = 0; speaker < n; ++speaker) {
        float& slot = stitched[static_cast<std::size_t>(frame * n + mapping[static_cast<std::size_t>(speaker)])];
        const float value = preds[static_cast<std::size_t>(i * n + speaker)];
        // A frame's first value is stored as is; each later one is averaged with the stored value.
        // Values 0.2, 0.6 and 1.0 from three windows end as 0.7.
        slot = seen ? (slot + value) * 0.5f : value;
      }
      written[static_cast<std::size_t>(frame)] = true;
    }
    ++windows;
    // This window reached the end. Without the break, a small hop would start further windows
    // lying wholly inside frames already covered.
    if (remaining < windowMel) break;
  }
  logger_.info(fmt::format("Offline diarization: {} window(s), {} frames", windows, totalFrames));
  return std::make_shared<DiarizerTimeline>(stitched, timelineConfig_, true);
}

}  // namespace quenvox
