/*
 * Runs the segmentation model over fixed-length windows of a recording and turns each window's
 * frame scores into normalised log-probabilities and per-speaker binary weights. process warms the
 * model up, lists window starts every step, and fills pooled batch arrays of up to
 * maxWindowsPerCall windows, reusing the overlap between consecutive windows. It then predicts and
 * decodes each frame through the powerset table, which maps a class index to the set of active
 * local speakers. Each window becomes a SegmentationChunk, passed to the handler and appended to
 * the returned output. Meanwhile Diagnostics accumulates counts and timings, logged once all
 * windows are done.
 */
#include "Quenvox/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineModelArrays.hpp"
#include "Quenvox/Diarizer/Offline/Utils/ProfilingLog.hpp"
#include "Quenvox/Diarizer/VDSPOperations.hpp"
#include "Quenvox/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

namespace quenvox {

namespace {

using Clock = std::chrono::steady_clock;
using platform::MLMultiArrayDataType;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string describe(const std::exception& error) {
  const auto* described = dynamic_cast<const platform::Error*>(&error);
  return described ? described->localizedDescription() : error.what();
}

// Built once on first use and shared by every call, for the profiling log.
const AppLogger& profilingLogger() {
  static const AppLogger logger("OfflineSegmentation");
  return logger;
}

// Cut points for the distribution of winning-class probabilities on speech frames.
constexpr std::array<double, 9> probabilityThresholds{0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999};

// What the run counts per frame, for the closing debug lines.
struct Diagnostics {
  // Per-class tallies cover only the first eight classes; larger class indices are left out.
  std::array<std::int64_t, 8> winners{};
  std::array<double, 8> probabilitySums{};
  std::int64_t countedFrames = 0;
  double nonSpeechProbabilitySum = 0;
  std::int64_t maskSpeechFrames = 0;
  std::int64_t speechFrames = 0;
  // Min starts at 1 and max at 0 so the first speech frame sets both.
  double winningMin = 1.0, winningMax = 0.0, winningSum = 0, speechEmptySum = 0;
  std::array<std::int64_t, 9> atOrAbove{};
  double prepareSeconds = 0, predictionSeconds = 0;
  std::int64_t windows = 0;
};

}  // namespace

// Row c of powerset_ lists the local speakers active in class c: class 0 is nobody, 1 to 3 are one
// speaker each, 4 to 6 are the pairs, and 7 is all three.
OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      powerset_{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}} {}

void OfflineSegmentationProcessor::performWarmup(const platform::MLModel& model, std::int64_t windowLength) const {
  // One zeroed [1, 1, L] window from a pooled buffer keyed by L; zeroing matters because the
  // pooled buffer may keep earlier samples. The result is thrown away.
  auto input = memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(windowLength),
                                                 {1, 1, windowLength}, MLMultiArrayDataType::float32);
  std::memset(input->dataPointer(), 0, input->storageByteCount());
  (void)model.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", platform::MLFeatureValue(input)}}));
}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const platform::MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const SegmentationChunkHandler& chunkHandler,
                                                         const platform::CancellationToken& cancellation) const {
  const std::int64_t total = audioSource.sampleCount();
  // A source with no samples throws noSpeechDetected before any model call.
  if (total <= 0) throw OfflineDiarizationError::noSpeechDetected();
  const std::int64_t L = config.samplesPerWindow();
  const std::int64_t S = config.samplesPerStep();
  if (L < 1) throw OfflineDiarizationError::invalidConfiguration("segmentation window holds no samples");
  const auto sampleRate = static_cast<double>(config.segmentation.sampleRate);
  logger_.debug(fmt::format("Offline segmentation: chunkSize={}, stepSize={}, totalSamples={}", L, S, total));

  try {
    // A failed warm-up is only logged; the real predictions report their own errors.
    performWarmup(segmentationModel, L);
  } catch (const std::exception& error) {
    logger_.debug("Segmentation warmup skipped due to error: " + describe(error));
  }
  cancellation.throwIfCancelled();

  std::vector<std::int64_t> starts;
  // For 100 samples and a step of 30 the starts are 0, 30, 60 and 90; the last window runs past
  // the end and is padded with zeros.
  for (std::int64_t start = 0; start < total; start += S) starts.push_back(start);
  if (starts.empty()) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");

  SegmentationOutput output;
  output.numSpeakers = localSpeakers;
  // window, previousStart and firstWindow outlive each batch, so overlap reuse also continues
  // across batch boundaries.
  std::vector<float> window(static_cast<std::size_t>(L), 0.0f);
  std::int64_t previousStart = 0;
  bool firstWindow = true;
  bool handlerActive = static_cast<bool>(chunkHandler);
  std::int64_t chunkIndex = 0;
  Diagnostics diagnostics;
  const float onset = config.segmentation.speechOnsetThreshold;
  // Index of the last powerset row, used to clamp a winner the table has no row for.
  const auto lastRow = static_cast<std::int64_t>(powerset_.size()) - 1;

  for (std::size_t batchBegin = 0; batchBegin < starts.size(); batchBegin += maxWindowsPerCall) {
    const std::size_t batchEnd = std::min(starts.size(), batchBegin + static_cast<std::size_t>(maxWindowsPerCall));
    const auto n = static_cast<std::int64_t>(batchEnd - batchBegin);
    const auto prepareStart = Clock::now();
    // The pooled buffer is keyed by batch size and window length, so a shorter final batch gets
    // its own buffer.
    auto input = memoryOptimizer_->getPooledBuffer(fmt::format("offline_segmentation_audio_{}_{}", n, L), {n, 1, L},
                                                   MLMultiArrayDataType::float32);
    float* rows = static_cast<float*>(input->dataPointer()) + input->originOffset();
    const std::int64_t rowStride = input->strides()[0];
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t s = starts[batchBegin + static_cast<std::size_t>(i)];
      // Taken for every window after the first when the step is shorter than the window. With L =
      // 10 and S = 4, the window at 8 keeps samples 8 to 13 from the window at 4 and reads only
      // samples 14 to 17.
      if (S < L && !firstWindow && previousStart == s - S) {
        // Sliding: keep the overlap, read only the S new samples.
        std::memmove(window.data(), window.data() + S, static_cast<std::size_t>(L - S) * sizeof(float));
        const std::int64_t readFrom = s + L - S;
        // Near the end readFrom can pass total, so count drops to 0 and the new tail stays zero.
        const std::int64_t count = std::max<std::int64_t>(0, std::min(S, total - readFrom));
        std::fill(window.begin() + (L - S), window.end(), 0.0f);
        if (count > 0) audioSource.copySamples(window.data() + (L - S), readFrom, count);
      } else {
        std::fill(window.begin(), window.end(), 0.0f);
        const std::int64_t count = std::max<std::int64_t>(0, std::min(total - s, L));
        if (count > 0) audioSource.copySamples(window.data(), s, count);
      }
      // Rows are placed by the array's own first stride and origin offset, not by assuming L
      // floats per row.
      std::memcpy(rows + i * rowStride, window.data(), window.size() * sizeof(float));
      firstWindow = false;
      previousStart = s;
    }
    diagnostics.prepareSeconds += secondsSince(prepareStart);
    diagnostics.windows += n;

    // Cancellation is checked before every prediction and again after each batch's chunks are
    // delivered.
    cancellation.throwIfCancelled();
    const auto predictionStart = Clock::now();
    const auto result =
        segmentationModel.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", platform::MLFeatureValue(input)}}));
    diagnostics.predictionSeconds += secondsSince(predictionStart);

    // Output lookup order: "segments", then "log_probs", then the first multiarray among the
    // feature names.
    auto array = offline::outputArray(*result, "segments");
    if (!array) array = offline::outputArray(*result, "log_probs");
    if (!array) {
      for (const auto& name : result->featureNames()) {
        if ((array = offline::outputArray(*result, name))) break;
      }
    }
    if (!array) {
      std::vector<std::string> names;
      for (const auto& name : result->featureNames()) names.push_back("\"" + name + "\"");
      throw OfflineDiarizationError::processingFailed(
          fmt::format("Segmentation model missing expected multiarray output. Available: [{}]", fmt::join(names, ", ")));
    }
    const auto& shape = array->shape();
    if (shape.size() != 3 && shape.size() != 2) {
      throw OfflineDiarizationError::processingFailed(fmt::format("Unexpected segmentation output shape [{}]", fmt::join(shape, ", ")));
    }
    // A two-dimensional output is read as a single window, so it only passes the check below when
    // the batch holds one window.
    const std::int64_t outBatch = shape.size() == 3 ? shape[0] : 1;
    const std::int64_t frames = shape[shape.size() - 2];
    const std::int64_t classes = shape.back();
    // Every window asked for must come back: a smaller batch would silently drop windows.
    if (outBatch < n) {
      throw OfflineDiarizationError::processingFailed(
          fmt::format("Segmentation output holds {} windows for a call of {}", outBatch, n));
    }
    if (frames < 1 || classes < 1) {
      throw OfflineDiarizationError::processingFailed(
          fmt::format("Segmentation output shape [{}] holds no frames or classes", fmt::join(shape, ", ")));
    }
    const auto scores = offline::floatValues(*array, outBatch * frames * classes);
    if (!scores) throw OfflineDiarizationError::processingFailed("Segmentation output is not float32");
    // Extra classes are only logged; a winner beyond the table is clamped to the last powerset row
    // further down.
    if (classes > static_cast<std::int64_t>(powerset_.size())) {
      logger_.error(fmt::format("Segmentation model returned {} classes but only {} powerset entries available", classes,
                                powerset_.size()));
    }
    // numFrames and frameDuration are overwritten by every batch, so the output keeps the last
    // batch's shape. A 10-second window of 500 frames gives 0.02 s per frame.
    const double frameDuration = config.segmentation.windowDurationSeconds / static_cast<double>(frames);
    output.numFrames = frames;
    output.frameDuration = frameDuration;

    std::vector<float> row(static_cast<std::size_t>(classes));
    for (std::int64_t b = 0; b < n; ++b) {
      const std::int64_t s = starts[batchBegin + static_cast<std::size_t>(b)];
      // Offsets are in seconds: a start of 32000 samples at 16000 Hz is 2.0 s.
      const double offset = static_cast<double>(s) / sampleRate;
      output.chunkOffsets.push_back(offset);
      SegmentationChunk chunk{.chunkIndex = chunkIndex, .chunkOffsetSeconds = offset, .frameDuration = frameDuration,
                              .logProbs = {}, .speakerWeights = {}};
      chunk.logProbs.reserve(static_cast<std::size_t>(frames));
      chunk.speakerWeights.reserve(static_cast<std::size_t>(frames));
      for (std::int64_t f = 0; f < frames; ++f) {
        const float* source = scores->data() + (b * frames + f) * classes;
        std::int64_t winner = 0;
        // Argmax over the raw scores; a tie keeps the lower class index.
        for (std::int64_t c = 1; c < classes; ++c) {
          if (source[c] > source[winner]) winner = c;
        }
        // Subtracting the log-sum-exp turns the scores into log-probabilities whose exponentials
        // sum to 1, whether the model gave logits or log-probabilities already.
        const float normaliser = VDSPOperations::logSumExp(std::span<const float>(source, static_cast<std::size_t>(classes)));
        for (std::int64_t c = 0; c < classes; ++c) row[static_cast<std::size_t>(c)] = source[c] - normaliser;
        chunk.logProbs.push_back(row);
        const std::int64_t clamped = std::min(winner, lastRow);
        std::vector<float> weights(localSpeakers, 0.0f);
        // Each frame's weights are 1 for the speakers in the winner's powerset row and 0
        // elsewhere, e.g. class 5 gives [1, 0, 1].
        for (const int speaker : powerset_[static_cast<std::size_t>(clamped)]) {
          if (speaker < localSpeakers) weights[static_cast<std::size_t>(speaker)] = 1.0f;
        }
        chunk.speakerWeights.push_back(std::move(weights));

        // p0 is the probability of class 0, the empty speaker set; 1 - p0 is compared with the
        // onset threshold to count mask speech frames.
        const double p0 = std::exp(static_cast<double>(row[0]));
        const double winning = std::exp(static_cast<double>(row[static_cast<std::size_t>(winner)]));
        if (winner < 8) ++diagnostics.winners[static_cast<std::size_t>(winner)];
        for (std::int64_t c = 0; c < std::min<std::int64_t>(classes, 8); ++c) {
          diagnostics.probabilitySums[static_cast<std::size_t>(c)] += std::exp(static_cast<double>(row[static_cast<std::size_t>(c)]));
        }
        ++diagnostics.countedFrames;
        diagnostics.nonSpeechProbabilitySum += p0;
        if (std::min(std::max(1.0 - p0, 0.0), 1.0) >= onset) ++diagnostics.maskSpeechFrames;
        // Winning-probability statistics count only frames whose winner names at least one
        // speaker.
        if (!powerset_[static_cast<std::size_t>(clamped)].empty()) {
          ++diagnostics.speechFrames;
          diagnostics.winningMin = std::min(diagnostics.winningMin, winning);
          diagnostics.winningMax = std::max(diagnostics.winningMax, winning);
          diagnostics.winningSum += winning;
          diagnostics.speechEmptySum += p0;
          for (std::size_t t = 0; t < probabilityThresholds.size(); ++t) {
            if (winning >= probabilityThresholds[t]) ++diagnostics.atOrAbove[t];
          }
        }
      }
      output.logProbs.push_back(chunk.logProbs);
      output.speakerWeights.push_back(chunk.speakerWeights);
      // Once the handler returns stop it is never called again, but every later chunk is still
      // appended to the output.
      if (handlerActive && chunkHandler(chunk) == SegmentationChunkContinuation::stop) handlerActive = false;
      if (chunkIndex == 0) {
        // For the first chunk only, counts per speaker how many frames have a weight at or above
        // the onset threshold.
        std::array<std::int64_t, localSpeakers> counts{};
        for (const auto& weights : chunk.speakerWeights) {
          for (std::size_t sp = 0; sp < counts.size(); ++sp) counts[sp] += weights[sp] >= onset ? 1 : 0;
        }
        logger_.debug(fmt::format("Chunk 0 speaker frame counts: [{}]", fmt::join(counts, ", ")));
      }
      ++chunkIndex;
    }
    cancellation.throwIfCancelled();
  }
  output.numChunks = chunkIndex;

  const auto& d = diagnostics;
  if (d.countedFrames > 0) {
    const auto total = static_cast<double>(d.countedFrames);
    // Speech here means a winner other than class 0; winners counts only classes below 8.
    logger_.debug(fmt::format("Segmentation histogram: speechFrames={} totalFrames={} speechRatio={:.3f} avgNonSpeechProb={:.3f}",
                              d.countedFrames - d.winners[0], d.countedFrames,
                              static_cast<double>(d.countedFrames - d.winners[0]) / total, d.nonSpeechProbabilitySum / total));
  }
  // Uses the last batch's frame count, which equals every window's count only when all batches
  // return the same shape.
  const std::int64_t maskFrames = output.numFrames * output.numChunks;
  if (maskFrames > 0) {
    logger_.debug(fmt::format("Segmentation mask speech frames = {} / {} (ratio={:.3f}, speechSeconds\u2248{:.1f}s)",
                              d.maskSpeechFrames, maskFrames,
                              static_cast<double>(d.maskSpeechFrames) / static_cast<double>(maskFrames),
                              output.frameDuration * static_cast<double>(d.maskSpeechFrames)));
  }
  if (d.speechFrames > 0) {
    const auto speech = static_cast<double>(d.speechFrames);
    logger_.debug(fmt::format("Winning speaker probability stats: count={}, avg={:.3f}, min={:.3f}, max={:.3f}",
                              d.speechFrames, d.winningSum / speech, d.winningMin, d.winningMax));
    std::vector<std::string> entries;
    for (std::size_t t = 0; t < probabilityThresholds.size(); ++t) {
      entries.push_back(fmt::format("\u2265{:.3f}:{}", probabilityThresholds[t], d.atOrAbove[t]));
    }
    logger_.debug(fmt::format("Winning probability distribution {}", fmt::join(entries, ", ")));
    logger_.debug(fmt::format("Empty-class probability on speech frames: avg={:.3f}", d.speechEmptySum / speech));
  }
  if (d.windows > 0) {
    const auto windows = static_cast<double>(d.windows);
    const double prepare = offline::milliseconds(d.prepareSeconds), predict = offline::milliseconds(d.predictionSeconds);
    const std::string timings = fmt::format(
        "Segmentation timings: windows={} prepareTotal={:.2f}ms (perWindow={:.4f}ms) predictionTotal={:.2f}ms (perWindow={:.4f}ms)",
        d.windows, prepare, prepare / windows, predict, predict / windows);
    logger_.debug(timings);
    // The timing line goes both to the processor's logger and to the shared profiling logger.
    offline::emitProfileLog(timings, profilingLogger());
  }
  return output;
}

}  // namespace quenvox
