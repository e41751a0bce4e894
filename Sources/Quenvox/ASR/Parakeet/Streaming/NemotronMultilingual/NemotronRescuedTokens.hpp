#pragma once

// What a second pass over a blank span found, and how it joins the transcript. The pass
// appends to the stream's token ids and timings like any decoding; its tokens are taken off
// the ends of both lists (language tags dropped, timings kept within the span), and when they
// hold words they go back in by time:
//
//   auto found = NemotronRescuedTokens::takeAppended(ids, timings, idsBefore, timingsBefore, tags, span.passEndFrame());
//   if (words) found.insertInto(ids, timings, span.passStartFrame(), tags);
//
// Every id that is not a language tag has one timing, in the same order; tags have none.

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "Quenvox/ASR/Shared/TokenTiming.hpp"

namespace quenvox {

struct NemotronRescuedTokens {
  std::vector<std::int64_t> ids;     // language tags left out
  std::vector<TokenTiming> timings;  // none starting after the span's end

  // Removes the ids from `idsBefore` on and the timings from `timingsBefore` on and returns
  // them: the ids without `langTags`, and the timings with a start past spanEndFrame x 0.08 s
  // moved to that end (one frame long). Counts beyond a list's length take nothing of it.
  static NemotronRescuedTokens takeAppended(std::vector<std::int64_t>& ids, std::vector<TokenTiming>& timings,
                                            std::size_t idsBefore, std::size_t timingsBefore,
                                            const std::set<std::int64_t>& langTags, std::int64_t spanEndFrame);

  // Inserts the tokens before the first timing that starts after the anchor (the first new
  // timing's start, or the span's start max(0, spanStartFrame) x 0.08 s without one), the ids
  // before that timing's id; at the ends when no timing starts later.
  void insertInto(std::vector<std::int64_t>& transcriptIds, std::vector<TokenTiming>& transcriptTimings,
                  std::int64_t spanStartFrame, const std::set<std::int64_t>& langTags) const;

  bool operator==(const NemotronRescuedTokens&) const = default;
};

}  // namespace quenvox
