/*
 * Moves the tokens that a second decoding pass appended to the stream's lists back out, then
 * splices them into the transcript by start time. takeAppended must run right after the pass, with
 * the list lengths recorded before it. insertInto depends on every non-tag id having exactly one
 * timing, in the same order.
 */
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronRescuedTokens.hpp"

#include <algorithm>
#include <iterator>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"

namespace quenvox {

namespace table = NemotronMultilingualTable;

NemotronRescuedTokens NemotronRescuedTokens::takeAppended(std::vector<std::int64_t>& ids,
                                                          std::vector<TokenTiming>& timings, std::size_t idsBefore,
                                                          std::size_t timingsBefore,
                                                          const std::set<std::int64_t>& langTags,
                                                          std::int64_t spanEndFrame) {
  NemotronRescuedTokens taken;
  // Clamping turns a count past the end into an empty take rather than an out-of-range iterator.
  const auto firstId = ids.begin() + static_cast<std::ptrdiff_t>(std::min(idsBefore, ids.size()));
  // Tags are dropped from the result but are still erased from the stream's list.
  std::copy_if(firstId, ids.end(), std::back_inserter(taken.ids), [&](std::int64_t id) { return !langTags.contains(id); });
  ids.erase(firstId, ids.end());

  const auto firstTiming = timings.begin() + static_cast<std::ptrdiff_t>(std::min(timingsBefore, timings.size()));
  // With spanEndFrame 50 the end is 4.0 s, so a timing starting at 4.16 s becomes 4.0 to 4.08 s.
  const double end = static_cast<double>(spanEndFrame) * table::secondsPerEncoderFrame;
  for (auto timing = firstTiming; timing != timings.end(); ++timing) {
    // The zero padding after the span can only give tokens late; they belong at its end.
    if (timing->startTime > end) {
      timing->startTime = end;
      timing->endTime = end + table::secondsPerEncoderFrame;
    }
    taken.timings.push_back(std::move(*timing));
  }
  timings.erase(firstTiming, timings.end());
  return taken;
}

void NemotronRescuedTokens::insertInto(std::vector<std::int64_t>& transcriptIds,
                                       std::vector<TokenTiming>& transcriptTimings,
                                       std::int64_t spanStartFrame, const std::set<std::int64_t>& langTags) const {
  const double anchor = timings.empty()
                            ? static_cast<double>(std::max<std::int64_t>(0, spanStartFrame)) * table::secondsPerEncoderFrame
                            : timings.front().startTime;
  // Timings that start exactly at the anchor stay before the rescued tokens.
  const auto later = std::find_if(transcriptTimings.begin(), transcriptTimings.end(),
                                  [&](const TokenTiming& timing) { return timing.startTime > anchor; });
  const auto j = static_cast<std::size_t>(later - transcriptTimings.begin());
  // The id of timing j: the j-th id that is not a language tag (tags have no timing).
  std::size_t i = transcriptIds.size();
  std::size_t timed = 0;
  for (std::size_t position = 0; position < transcriptIds.size(); ++position) {
    if (langTags.contains(transcriptIds[position])) continue;
    if (timed++ == j) {
      i = position;
      break;
    }
  }
  transcriptIds.insert(transcriptIds.begin() + static_cast<std::ptrdiff_t>(i), ids.begin(), ids.end());
  transcriptTimings.insert(later, timings.begin(), timings.end());
}

}  // namespace quenvox
