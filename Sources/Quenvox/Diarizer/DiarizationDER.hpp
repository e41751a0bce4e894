#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quenvox {

// One labelled span of speech, seconds.
struct DERSpeakerSegment {
  std::string speaker;
  double start = 0;
  double end = 0;

  bool operator==(const DERSpeakerSegment&) const = default;
};

struct DERResult {
  // (confusion + false alarm + miss) / total reference speech; 0 without reference speech.
  double der = 0;
  double confusion = 0;       // seconds attributed to the wrong speaker
  double falseAlarm = 0;      // hypothesis speech beyond the reference speech
  double miss = 0;            // reference speech beyond the hypothesis speech
  double totalRefSpeech = 0;  // scored reference speech, overlapping speakers counted each
  // Hypothesis label to the reference label it was mapped to; unmapped labels are absent.
  std::map<std::string, std::string> mapping;

  bool operator==(const DERResult&) const = default;
};

// The diarization error rate of a hypothesis against a reference on a uniform frame grid,
// with hypothesis speakers mapped one to one onto reference speakers by largest overlap.
namespace DiarizationDER {

// The most frame-by-speaker cells one computation paints; more is refused before anything
// is allocated.
inline constexpr std::int64_t maxActivityCells = std::int64_t{1} << 28;

// `frameStep` (seconds, above 0) is the grid; `collar` (seconds, at least 0) the whole width
// of the unscored zone around each reference boundary. Throws std::invalid_argument for a
// step or collar outside those limits, a segment time that is not finite, or a grid larger
// than maxActivityCells.
DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep, double collar);

}  // namespace DiarizationDER

}  // namespace quenvox

template <>
struct std::hash<quenvox::DERSpeakerSegment> {
  std::size_t operator()(const quenvox::DERSpeakerSegment& segment) const noexcept {
    // + 0.0 makes -0 hash as 0, as the two compare equal.
    const std::size_t a = std::hash<std::string>{}(segment.speaker);
    const std::size_t b = std::hash<double>{}(segment.start + 0.0);
    const std::size_t c = std::hash<double>{}(segment.end + 0.0);
    return (a * 31 + b) * 31 + c;
  }
};
