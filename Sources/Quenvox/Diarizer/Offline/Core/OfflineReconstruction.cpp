/*
 * Turns per-window segmentation weights and per-window cluster labels into timed speaker segments.
 * buildSegments projects every window frame onto one global frame grid and sums per-cluster
 * activation, votes and total speaker activity there. From these it derives a rounded speaker
 * count per grid frame and picks that many clusters by activation. It can reassign long zero-vote
 * stretches by re-embedding them, then scans the grid to open and close per-cluster segments.
 * mergeSegments joins same-speaker neighbours across small gaps, sanitize drops short segments and
 * can remove overlaps, and buildSpeakerDatabase averages segment embeddings per speaker.
 */
#include "Quenvox/Diarizer/Offline/Core/OfflineReconstruction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <fmt/format.h>

namespace quenvox {

namespace {

// An open segment on the grid; quality is its mean per-frame score clamped to [0, 1], or 0 with no
// frames.
struct Accumulator {
  double start = 0;
  double end = 0;
  double scoreSum = 0;
  std::int64_t frameCount = 0;

  float quality() const {
    const double value = frameCount >= 1 ? scoreSum / static_cast<double>(frameCount) : 0.0;
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
  }
};

// Cluster indices are 0-based, speaker ids 1-based: cluster 0 becomes "S1".
std::string speakerIdOf(std::int64_t cluster) { return fmt::format("S{}", cluster + 1); }

// A cluster with no centroid gets a zero vector as long as the first centroid, or an empty one
// when there are no centroids.
std::vector<float> embeddingOf(std::int64_t cluster, const std::vector<std::vector<double>>& centroids) {
  if (cluster >= 0 && cluster < static_cast<std::int64_t>(centroids.size())) {
    const auto& centroid = centroids[static_cast<std::size_t>(cluster)];
    return std::vector<float>(centroid.begin(), centroid.end());
  }
  return std::vector<float>(centroids.empty() ? 0 : centroids.front().size(), 0.0f);
}

// Stable, so segments starting together keep their emission order, which is cluster order within a
// frame.
void sortByStart(std::vector<TimedSpeakerSegment>& segments) {
  std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
    return a.startTimeSeconds() < b.startTimeSeconds();
  });
}

// Rounds halves to even (the pooled speaker count).
double roundHalfEven(double value) { return std::nearbyint(value); }

}  // namespace

namespace ZeroVoteReembedder {

// Finds stretches where the rounded speaker count is 1 yet no cluster received activation. With
// frameDuration 0.02 and a minimum of 0.5 s, a run of 25 frames (0.5 s) is kept and one of 24 is
// dropped. A frame duration that is not positive, NaN included, yields no runs.
std::vector<Range> detectRuns(const std::vector<std::int64_t>& speakerCountPerFrame,
                              const std::vector<std::vector<double>>& activationSums, double frameDuration,
                              double minDurationSeconds) {
  if (!(frameDuration > 0)) return {};
  // Only frames present in both inputs are scanned.
  const auto n = static_cast<std::int64_t>(std::min(speakerCountPerFrame.size(), activationSums.size()));
  std::vector<Range> runs;
  const auto keep = [&](std::int64_t first, std::int64_t end) {
    if (minDurationSeconds <= frameDuration * static_cast<double>(end - first)) runs.push_back({first, end});
  };
  std::int64_t open = -1;  // first frame of the stretch being scanned
  for (std::int64_t i = 0; i < n; ++i) {
    const auto& row = activationSums[static_cast<std::size_t>(i)];
    // An empty activation row counts as all zero.
    const bool zeroVote = speakerCountPerFrame[static_cast<std::size_t>(i)] == 1 &&
                          std::all_of(row.begin(), row.end(), [](double value) { return value == 0; });
    if (zeroVote && open < 0) open = i;
    if (!zeroVote && open >= 0) {
      keep(open, i);
      open = -1;
    }
  }
  // Closes a run that reaches the last frame.
  if (open >= 0) keep(open, n);
  return runs;
}

// Picks the centroid with the highest cosine similarity to the embedding; ties keep the earlier
// centroid. An empty input, a length mismatch, a non-finite value or a zero-norm vector (0/0 is
// NaN) yields nothing, and so does any non-finite cosine.
std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids) {
  if (embedding.empty() || centroids.empty()) return std::nullopt;
  if (!std::all_of(embedding.begin(), embedding.end(), [](double value) { return std::isfinite(value); })) {
    return std::nullopt;
  }
  Assignment result;
  double best = -std::numeric_limits<double>::infinity();
  const double embeddingSquares = std::inner_product(embedding.begin(), embedding.end(), embedding.begin(), 0.0);
  for (std::size_t c = 0; c < centroids.size(); ++c) {
    const auto& centroid = centroids[c];
    if (centroid.size() != embedding.size()) return std::nullopt;
    const double dot = std::inner_product(embedding.begin(), embedding.end(), centroid.begin(), 0.0);
    const double squares = std::inner_product(centroid.begin(), centroid.end(), centroid.begin(), 0.0);
    const double cosine = dot / std::sqrt(embeddingSquares * squares);
    if (!std::isfinite(cosine)) return std::nullopt;
    result.cosines.push_back(cosine);
    if (cosine > best) {
      best = cosine;
      result.clusterIndex = static_cast<std::int64_t>(c);
    }
  }
  return result;
}

}  // namespace ZeroVoteReembedder

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const {
  const double d = segmentation.frameDuration;
  const std::int64_t K = segmentation.numChunks, F = segmentation.numFrames;
  // Zero windows or frames, or a frame duration that is not positive or not finite, gives no
  // segments.
  if (K <= 0 || F <= 0 || !(d > 0) || !std::isfinite(d)) return {};
  // When chunkOffsets is shorter than the window count, the remaining windows fall back to k times
  // the window duration.
  const auto offsetOf = [&](std::int64_t k) {
    return k < static_cast<std::int64_t>(segmentation.chunkOffsets.size())
               ? segmentation.chunkOffsets[static_cast<std::size_t>(k)]
               : static_cast<double>(k) * config_.segmentation.windowDurationSeconds;
  };
  // A window whose offset is not finite has no place on the grid and is left out.
  double recordingEnd = 0;
  // The grid spans to the furthest window end. For example, an offset of 10 s plus 500 frames of
  // 0.02 s ends at 20 s, giving T = 1000 grid frames, and never fewer than 1.
  for (std::int64_t k = 0; k < K; ++k) {
    const double end = offsetOf(k) + d * static_cast<double>(F);
    if (std::isfinite(end)) recordingEnd = std::max(recordingEnd, end);
  }
  const auto T = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(recordingEnd / d)));
  // At least one column, so the per-frame arrays are never empty even without centroids.
  const auto C = std::max<std::size_t>(1, centroids.size());
  // Same-speaker gaps up to the larger of the two settings are bridged in mergeSegments.
  const double gapThreshold = std::max(config_.postProcessing.minGapDurationSeconds, config_.segmentation.minDurationOff);

  std::vector<std::vector<double>> activationSums(static_cast<std::size_t>(T), std::vector<double>(C, 0.0));
  std::vector<std::vector<double>> voteCounts(static_cast<std::size_t>(T), std::vector<double>(C, 0.0));
  std::vector<double> speakerCountSums(static_cast<std::size_t>(T), 0.0), windowCounts(static_cast<std::size_t>(T), 0.0);
  std::vector<double> activity(C);
  // Windows beyond speakerWeights, with no frames, or with a non-finite offset add nothing.
  for (std::int64_t k = 0; k < K && k < static_cast<std::int64_t>(segmentation.speakerWeights.size()); ++k) {
    const auto& weights = segmentation.speakerWeights[static_cast<std::size_t>(k)];
    if (weights.empty() || !std::isfinite(offsetOf(k))) continue;
    // A window with no label row gets -2 labels. These match no cluster, so its frames still count
    // toward speaker count and window coverage but cast no votes.
    const std::vector<std::int64_t> noLabels(static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numSpeakers)), -2);
    const auto& labels = k < static_cast<std::int64_t>(hardClusters.size()) ? hardClusters[static_cast<std::size_t>(k)] : noLabels;
    for (std::size_t f = 0; f < weights.size(); ++f) {
      // The window frame lands on the nearest grid frame, clamped to the grid: offset 1.0 s, d
      // 0.02, f 3 gives position 53.
      const double position = (offsetOf(k) + d * static_cast<double>(f)) / d;
      const auto t = static_cast<std::size_t>(
          std::clamp<double>(std::round(position), 0.0, static_cast<double>(T - 1)));
      std::fill(activity.begin(), activity.end(), 0.0);
      const auto& frame = weights[f];
      // Local speakers that map to one cluster contribute their maximum weight, not their sum.
      for (std::size_t s = 0; s < std::min(labels.size(), frame.size()); ++s) {
        const std::int64_t c = labels[s];
        if (c >= 0 && c < static_cast<std::int64_t>(C)) {
          activity[static_cast<std::size_t>(c)] = std::max(activity[static_cast<std::size_t>(c)], static_cast<double>(frame[s]));
        }
      }
      // All local weights, labelled or not, form the speaker-count estimate for this frame.
      speakerCountSums[t] += std::accumulate(frame.begin(), frame.end(), 0.0);
      windowCounts[t] += 1;
      for (std::size_t c = 0; c < C; ++c) {
        // A cluster votes only when its activity is above 0, so voteCounts counts the windows
        // where it was heard.
        if (activity[c] > 0) {
          activationSums[t][c] += activity[c];
          voteCounts[t][c] += 1;
        }
      }
    }
  }

  std::vector<std::int64_t> speakerCount(static_cast<std::size_t>(T), 0);
  std::map<std::int64_t, std::int64_t> histogram;
  // The per-frame count is capped by both the segmentation's speaker count and the number of
  // clusters; a negative numSpeakers caps it at 0.
  const auto countLimit = std::min<std::int64_t>(segmentation.numSpeakers, static_cast<std::int64_t>(C));
  for (std::size_t t = 0; t < speakerCount.size(); ++t) {
    // A grid frame that no window covers keeps a count of 0 and gets no speakers.
    if (windowCounts[t] <= 0) continue;
    // Mean activity over the covering windows, rounded half to even: a sum of 3 over 2 windows is
    // 1.5 and gives 2, while 2.5 gives 2.
    const double mean = roundHalfEven(speakerCountSums[t] / windowCounts[t]);
    speakerCount[t] = static_cast<std::int64_t>(std::clamp(mean, 0.0, static_cast<double>(std::max<std::int64_t>(0, countLimit))));
    ++histogram[speakerCount[t]];
  }
  if (!histogram.empty()) {
    std::string text;
    for (const auto& [count, frames] : histogram) {
      if (!text.empty()) text += ", ";
      text += fmt::format("{}:{}", count, frames);
    }
    // Logged as "count:frames" pairs in ascending count order.
    logger_.debug(fmt::format("Speaker-count histogram {}", text));
  }

  std::vector<std::vector<std::int64_t>> activeClusters(static_cast<std::size_t>(T));
  std::vector<std::size_t> order(C);
  for (std::size_t t = 0; t < activeClusters.size(); ++t) {
    if (speakerCount[t] <= 0) continue;
    std::iota(order.begin(), order.end(), 0);
    // Clusters are sorted by descending activation, with ties keeping the lower index. The top
    // speakerCount become active, which stays within C because of the cap above.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return activationSums[t][a] > activationSums[t][b]; });
    for (std::int64_t i = 0; i < speakerCount[t]; ++i) {
      activeClusters[t].push_back(static_cast<std::int64_t>(order[static_cast<std::size_t>(i)]));
    }
  }

  // Re-embedding needs the setting, an embedder and at least one centroid.
  if (config_.zeroVoteReembed.enabled && spanEmbedder && !centroids.empty()) {
    applyZeroVoteReembed(activeClusters, speakerCount, activationSums, d, centroids, spanEmbedder);
  }

  // The scan keeps open accumulators by cluster index, so segments of one frame come out in
  // cluster order.
  std::map<std::int64_t, Accumulator> open;
  std::vector<TimedSpeakerSegment> segments;
  const auto emit = [&](std::int64_t cluster, double start, double end, const Accumulator& accumulator) {
    segments.emplace_back(speakerIdOf(cluster), embeddingOf(cluster, centroids), static_cast<float>(start),
                          static_cast<float>(end), accumulator.quality());
  };
  // Frame t covers [P, P + d). Clusters no longer active close at P, clusters that are new open at
  // P, and continuing ones extend to the frame end and add this frame's score.
  for (std::int64_t t = 0; t < T; ++t) {
    const double P = d * static_cast<double>(t);
    const double frameEnd = d + P;
    const auto& active = activeClusters[static_cast<std::size_t>(t)];
    for (auto it = open.begin(); it != open.end();) {
      if (std::find(active.begin(), active.end(), it->first) != active.end()) {
        ++it;
        continue;
      }
      // A span of zero length is erased without being emitted.
      if (it->second.start < P) emit(it->first, it->second.start, P, it->second);
      it = open.erase(it);
    }
    for (const auto c : active) {
      // The score is mean activation per vote. A cluster made active without votes, by tie order
      // or re-embedding, scores 0 for the frame.
      const double score = voteCounts[static_cast<std::size_t>(t)][static_cast<std::size_t>(c)] > 0
                               ? activationSums[static_cast<std::size_t>(t)][static_cast<std::size_t>(c)] /
                                     voteCounts[static_cast<std::size_t>(t)][static_cast<std::size_t>(c)]
                               : 0.0;
      auto [entry, inserted] = open.try_emplace(c, Accumulator{P, frameEnd, score, 1});
      if (!inserted) {
        entry->second.end = frameEnd;
        entry->second.scoreSum += score;
        entry->second.frameCount += 1;
      }
    }
  }
  // Segments still open when the scan ends close at their last frame end.
  for (const auto& [cluster, accumulator] : open) {
    if (accumulator.start < accumulator.end) emit(cluster, accumulator.start, accumulator.end, accumulator);
  }
  // Segments are merged first, then sanitized, so short pieces can join before the
  // minimum-duration filter drops them.
  return sanitize(mergeSegments(std::move(segments), gapThreshold));
}

void OfflineReconstruction::applyZeroVoteReembed(std::vector<std::vector<std::int64_t>>& perFrameClusters,
                                                 const std::vector<std::int64_t>& speakerCountPerFrame,
                                                 const std::vector<std::vector<double>>& activationSums,
                                                 double frameDuration, const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder) const {
  const auto runs = ZeroVoteReembedder::detectRuns(speakerCountPerFrame, activationSums, frameDuration,
                                                   config_.zeroVoteReembed.minDurationSeconds);
  for (const auto& run : runs) {
    // Run bounds are grid frames and become seconds from the grid origin.
    const double start = frameDuration * static_cast<double>(run.lowerBound);
    const double end = frameDuration * static_cast<double>(run.upperBound);
    const std::string span = fmt::format("[{:.2f}s\u2013{:.2f}s]", start, end);
    const auto embedding = spanEmbedder(start, end);
    std::optional<ZeroVoteReembedder::Assignment> chosen;
    // The span embedding is widened to double. A missing embedding or a failed assignment leaves
    // the frames as they were.
    if (embedding) chosen = ZeroVoteReembedder::assignment(std::vector<double>(embedding->begin(), embedding->end()), centroids);
    if (!chosen) {
      logger_.warning(fmt::format("Zero-vote re-embed {}: embedding failed; keeping tie-break assignment", span));
      continue;
    }
    // Every frame of the run is replaced by the single chosen cluster.
    for (auto t = run.lowerBound; t < run.upperBound; ++t) perFrameClusters[static_cast<std::size_t>(t)] = {chosen->clusterIndex};
    logger_.info(fmt::format("Zero-vote re-embed {}: assigned S{} (cosines [{:.3f}])", span, chosen->clusterIndex + 1,
                             fmt::join(chosen->cosines, ", ")));
  }
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) const {
  if (segments.empty()) return {};
  // Sorting puts same-speaker neighbours next to each other unless another speaker's segment
  // starts between them, which keeps them apart.
  sortByStart(segments);
  std::vector<TimedSpeakerSegment> merged;
  TimedSpeakerSegment current = segments.front();
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const auto& next = segments[i];
    const double gap = static_cast<double>(next.startTimeSeconds()) - static_cast<double>(current.endTimeSeconds());
    // The gap may be negative when segments overlap; only a different speaker or a gap above the
    // threshold starts a new segment.
    if (next.speakerId() != current.speakerId() || gap > gapThreshold) {
      merged.push_back(current);
      current = next;
      continue;
    }
    const double currentDuration = current.durationSeconds(), nextDuration = next.durationSeconds();
    const double total = currentDuration + nextDuration;
    // Quality is weighted by duration: 2 s at 0.8 merged with 1 s at 0.5 gives 0.7. With zero
    // total duration it is the plain mean.
    const double quality = total > 0 ? (currentDuration * current.qualityScore() + nextDuration * next.qualityScore()) / total
                                     : (static_cast<double>(current.qualityScore()) + next.qualityScore()) / 2;
    // The merged segment keeps the first segment's embedding and start, and the later of the two
    // ends.
    current = TimedSpeakerSegment(current.speakerId(), current.embedding(), current.startTimeSeconds(),
                                  std::max(current.endTimeSeconds(), next.endTimeSeconds()),
                                  static_cast<float>(std::clamp(quality, 0.0, 1.0)));
  }
  merged.push_back(current);
  return merged;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
  sortByStart(segments);
  // The minimum is the larger of the embedding and segmentation minimums; a segment exactly that
  // long is kept.
  const float minimum = std::max(static_cast<float>(config_.embedding.minSegmentDurationSeconds),
                                 static_cast<float>(config_.segmentation.minDurationOn));
  std::vector<TimedSpeakerSegment> kept;
  for (auto& segment : segments) {
    if (segment.endTimeSeconds() - segment.startTimeSeconds() >= minimum) kept.push_back(std::move(segment));
  }
  return config_.postProcessing.exclusiveSegments ? excludeOverlaps(kept) : kept;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
  // Overlap removal uses only the embedding minimum, not the larger one of sanitize.
  const auto minimum = static_cast<float>(config_.embedding.minSegmentDurationSeconds);
  std::vector<TimedSpeakerSegment> output;
  for (const auto& segment : segments) {
    const float s = segment.startTimeSeconds(), e = segment.endTimeSeconds();
    // Each segment starts no earlier than the end of the last segment kept. Segments are in start
    // order, so a segment that ends inside an earlier one is dropped by the check below.
    const float trimmedStart = output.empty() ? s : std::max(s, output.back().endTimeSeconds());
    if (e <= trimmedStart || e - trimmedStart < minimum) continue;
    // Quality shrinks with the part cut away: a 4–6 s segment at 0.9 after one ending at 5 s
    // becomes 5–6 s at 0.45.
    const float fraction = e - s > 0 ? (e - trimmedStart) / (e - s) : 1.0f;
    const float quality = std::max(0.0f, std::min(1.0f, fraction * segment.qualityScore()));
    output.emplace_back(segment.speakerId(), segment.embedding(), trimmedStart, e, quality);
  }
  return output;
}

std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) {
  // Per speaker, a running sum of embeddings and how many segments went into it.
  std::map<std::string, std::pair<std::vector<float>, std::int64_t>> sums;
  for (const auto& segment : segments) {
    // The first segment of a speaker seeds the sum with its own embedding.
    auto [entry, inserted] = sums.try_emplace(segment.speakerId(), segment.embedding(), 1);
    if (inserted) continue;
    auto& [sum, count] = entry->second;
    // An embedding of another length is skipped and not counted.
    if (sum.size() != segment.embedding().size()) continue;
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += segment.embedding()[i];
    ++count;
  }
  std::map<std::string, std::vector<float>> database;
  for (auto& [speaker, entry] : sums) {
    auto& [sum, count] = entry;
    // Dividing by the count turns the sum into the mean embedding of the speaker's segments.
    const float reciprocal = 1.0f / static_cast<float>(count);
    for (auto& value : sum) value *= reciprocal;
    database.emplace(speaker, std::move(sum));
  }
  return database;
}

}  // namespace quenvox
