/*
 * Scores a hypothesis diarization against a reference by painting both onto a shared frame grid,
 * with one 0/1 cell per frame and speaker. The painted grids give a hypothesis-by-reference
 * overlap count. The Hungarian solver turns that count into a one-to-one speaker mapping that
 * maximizes total overlap. A final pass over the frames that the collar mask leaves scored counts
 * miss, false alarm and confusion frames. Frame counts become seconds by multiplying with the
 * step, and the mapping is reported by label.
 */
#include "Quenvox/Diarizer/DiarizationDER.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "Quenvox/Diarizer/HungarianAssignment.hpp"

namespace quenvox::DiarizationDER {

namespace {

// Labels by first appearance.
struct DERLabels {
  // A speaker's position here is its row or column in every grid and matrix that compute builds.
  std::vector<std::string> names;
  std::unordered_map<std::string, std::size_t> index;

  std::size_t add(const std::string& label) {
    // emplace leaves an existing entry alone, so a repeated label returns its first index and is
    // not appended again.
    const auto [found, inserted] = index.emplace(label, names.size());
    if (inserted) names.push_back(label);
    return found->second;
  }
};

// The nearest frame of a time, halves rounded down.
std::int64_t derFrameIndex(double t, double frameStep, std::int64_t frames) {
  // With a 0.5 s step, t = 0.75 gives ceil(1.5 - 0.5) = 1 and t = 0.8 gives ceil(1.1) = 2. The
  // clamp allows the value frames itself, which the painting loop uses as an exclusive end.
  const double index = std::ceil(t / frameStep - 0.5);
  return static_cast<std::int64_t>(std::clamp(index, 0.0, static_cast<double>(frames)));
}

// Frame-major 0/1 activity of each speaker.
std::vector<std::uint8_t> derPaint(const std::vector<DERSpeakerSegment>& segments, const DERLabels& labels,
                                   std::int64_t frames, double frameStep) {
  const std::size_t speakers = labels.names.size();
  std::vector<std::uint8_t> activity(static_cast<std::size_t>(frames) * speakers, 0);
  for (const auto& segment : segments) {
    // Empty or reversed spans paint nothing. Frames [first, last) are marked, so a segment from
    // 1.0 to 2.0 s at 0.5 s steps covers frames 2 and 3.
    if (!(segment.start < segment.end)) continue;
    // at() cannot miss, because compute registers every segment's label before painting.
    const std::size_t speaker = labels.index.at(segment.speaker);
    const auto first = derFrameIndex(segment.start, frameStep, frames);
    const auto last = derFrameIndex(segment.end, frameStep, frames);
    for (auto f = first; f < last; ++f) activity[static_cast<std::size_t>(f) * speakers + speaker] = 1;
  }
  return activity;
}

// One flag per frame, true when the frame is scored.
std::vector<char> collarMask(const std::vector<DERSpeakerSegment>& ref, std::int64_t numFrames, double frameStep,
                             double collar) {
  std::vector<char> mask(static_cast<std::size_t>(numFrames), 1);
  // Without a collar, every frame is scored.
  if (collar <= 0) return mask;
  const auto clip = [&](double frame) {
    return static_cast<std::int64_t>(std::clamp(frame, 0.0, static_cast<double>(numFrames)));
  };
  for (const auto& segment : ref) {
    if (!(segment.start < segment.end)) continue;
    for (const double t : {segment.start, segment.end}) {
      // Only reference boundaries are masked. Each boundary t unscores frames from floor((t -
      // collar/2)/step) up to ceil((t + collar/2)/step), exclusive; for example, t = 2.0 with a
      // 0.5 s collar and a 0.1 s step clears frames 17 through 22.
      const auto from = clip(std::floor((t - collar / 2) / frameStep));
      const auto to = clip(std::ceil((t + collar / 2) / frameStep));
      for (auto f = from; f < to; ++f) mask[static_cast<std::size_t>(f)] = 0;
    }
  }
  return mask;
}

void derRequireFiniteTimes(const std::vector<DERSpeakerSegment>& segments, const char* side) {
  for (const auto& segment : segments) {
    // NaN or infinite times are refused up front, because they would otherwise feed the frame
    // count and the clamps.
    if (!std::isfinite(segment.start) || !std::isfinite(segment.end)) {
      throw std::invalid_argument(std::string("a ") + side + " segment of " + segment.speaker +
                                  " has a time that is not finite");
    }
  }
}

}  // namespace

DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep, double collar) {
  // The negated comparisons also reject NaN.
  if (!(frameStep > 0) || !std::isfinite(frameStep)) {
    throw std::invalid_argument("the frame step must be a finite number of seconds above 0");
  }
  if (!(collar >= 0) || !std::isfinite(collar)) {
    throw std::invalid_argument("the collar must be a finite number of seconds of at least 0");
  }
  derRequireFiniteTimes(ref, "reference");
  derRequireFiniteTimes(hyp, "hypothesis");

  DERLabels refLabels, hypLabels;
  // maxEnd starts at 0, so the grid always begins at time 0 and has at least one frame.
  double maxEnd = 0;
  for (const auto& segment : ref) {
    refLabels.add(segment.speaker);
    maxEnd = std::max(maxEnd, segment.end);
  }
  for (const auto& segment : hyp) {
    hypLabels.add(segment.speaker);
    maxEnd = std::max(maxEnd, segment.end);
  }
  // With no segments on either side, the result is the default, all zeros with no mapping.
  if (refLabels.names.empty() && hypLabels.names.empty()) return {};

  const std::size_t nRefSpeakers = refLabels.names.size();
  const std::size_t nHypSpeakers = hypLabels.names.size();
  // Checked in floating point before any integer is formed from it.
  const double frameCount = std::ceil(maxEnd / frameStep) + 1;
  // The bound covers both painted grids together: frames times the speakers of both sides. The
  // negated comparison also refuses an infinite or NaN product.
  const double cells = frameCount * static_cast<double>(std::max<std::size_t>(1, nRefSpeakers + nHypSpeakers));
  if (!(cells <= static_cast<double>(maxActivityCells))) {
    throw std::invalid_argument("the frame grid of the error rate is too large: " + std::to_string(frameCount) +
                                " frames of " + std::to_string(frameStep) + " s");
  }
  const auto frames = static_cast<std::int64_t>(frameCount);

  const auto refActivity = derPaint(ref, refLabels, frames, frameStep);
  const auto hypActivity = derPaint(hyp, hypLabels, frames, frameStep);

  std::vector<std::int64_t> overlap(nHypSpeakers * nRefSpeakers, 0);
  // Counts, for each hypothesis and reference pair, the frames where both are active. Inactive
  // hypothesis speakers skip the inner loop.
  for (std::int64_t f = 0; f < frames; ++f) {
    const auto* refRow = refActivity.data() + static_cast<std::size_t>(f) * nRefSpeakers;
    const auto* hypRow = hypActivity.data() + static_cast<std::size_t>(f) * nHypSpeakers;
    for (std::size_t h = 0; h < nHypSpeakers; ++h) {
      if (!hypRow[h]) continue;
      for (std::size_t r = 0; r < nRefSpeakers; ++r) overlap[h * nRefSpeakers + r] += refRow[r];
    }
  }

  const std::size_t n = std::max(nHypSpeakers, nRefSpeakers);
  const std::int64_t maxOverlap = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
  // The costs turn maximization into the solver's minimization: a pair costs maxOverlap minus its
  // overlap, so overlaps 30 and 5 with a maximum of 30 cost 0 and 25. Padding cells of a
  // non-square problem cost maxOverlap, the same as a pair with no overlap.
  std::vector<std::int64_t> costs(n * n, maxOverlap);
  for (std::size_t h = 0; h < nHypSpeakers; ++h) {
    for (std::size_t r = 0; r < nRefSpeakers; ++r) costs[h * n + r] = maxOverlap - overlap[h * nRefSpeakers + r];
  }
  // The code reads solution[h] as the reference column assigned to hypothesis row h. The square
  // size n lets every row receive a column even when one side has more speakers.
  const auto solution = HungarianAssignment::solve(costs, static_cast<std::int64_t>(n));
  std::vector<std::int64_t> mapped(nHypSpeakers, -1);
  for (std::size_t h = 0; h < nHypSpeakers; ++h) {
    const auto r = solution[h];
    // A hypothesis is mapped only to a real reference column that it overlaps at least once. If it
    // is assigned to padding or to a zero-overlap pair, it stays unmapped, so its active frames
    // count as confusion wherever reference speech is present.
    if (r >= 0 && static_cast<std::size_t>(r) < nRefSpeakers && overlap[h * nRefSpeakers + static_cast<std::size_t>(r)] > 0) {
      mapped[h] = r;
    }
  }

  const auto mask = collarMask(ref, frames, frameStep, collar);
  std::int64_t missFrames = 0, falseAlarmFrames = 0, confusionFrames = 0, refFrames = 0;
  for (std::int64_t f = 0; f < frames; ++f) {
    if (!mask[static_cast<std::size_t>(f)]) continue;
    const auto* refRow = refActivity.data() + static_cast<std::size_t>(f) * nRefSpeakers;
    const auto* hypRow = hypActivity.data() + static_cast<std::size_t>(f) * nHypSpeakers;
    std::int64_t nRef = 0, nHyp = 0, nCorrect = 0;
    for (std::size_t r = 0; r < nRefSpeakers; ++r) nRef += refRow[r];
    for (std::size_t h = 0; h < nHypSpeakers; ++h) {
      if (!hypRow[h]) continue;
      ++nHyp;
      if (mapped[h] >= 0 && refRow[static_cast<std::size_t>(mapped[h])]) ++nCorrect;
    }
    // For example, in a frame with two reference speakers and one hypothesis speaker mapped to one
    // of them, miss is 1, false alarm 0, and confusion min(2, 1) - 1 = 0.
    missFrames += std::max<std::int64_t>(0, nRef - nHyp);
    falseAlarmFrames += std::max<std::int64_t>(0, nHyp - nRef);
    // Because the mapping is one to one, nCorrect cannot exceed min(nRef, nHyp), so confusion
    // never goes below zero.
    confusionFrames += std::min(nRef, nHyp) - nCorrect;
    refFrames += nRef;
  }

  DERResult result;
  result.miss = static_cast<double>(missFrames) * frameStep;
  result.falseAlarm = static_cast<double>(falseAlarmFrames) * frameStep;
  result.confusion = static_cast<double>(confusionFrames) * frameStep;
  result.totalRefSpeech = static_cast<double>(refFrames) * frameStep;
  // For example, 1.5 s of confusion, 0.5 s of false alarm and 1 s of miss against 30 s of
  // reference speech give 3 / 30 = 0.1.
  result.der = result.totalRefSpeech > 0 ? (result.confusion + (result.falseAlarm + result.miss)) / result.totalRefSpeech : 0;
  for (std::size_t h = 0; h < nHypSpeakers; ++h) {
    if (mapped[h] >= 0) result.mapping[hypLabels.names[h]] = refLabels.names[static_cast<std::size_t>(mapped[h])];
  }
  return result;
}

}  // namespace quenvox::DiarizationDER
