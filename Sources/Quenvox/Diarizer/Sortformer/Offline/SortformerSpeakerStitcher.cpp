/*
 * Finds the relabelling of one window's speaker slots that best agrees with the slots already
 * placed. alignment sums, over the shared frames, the product of every global slot's probability
 * with every window slot's probability into an n-by-n matrix. stitcherPermute then enumerates all
 * n! pairings (24 for four speakers) and the lambda keeps the highest total. The winner pairs
 * global slots with window slots, so it is inverted before it is returned.
 */
#include "Quenvox/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"

#include <functional>
#include <limits>
#include <numeric>
#include <utility>

namespace quenvox::SortformerSpeakerStitcher {
namespace {

// Visits every permutation by swapping position d with each later one in turn:
// for three slots [0,1,2], [0,2,1], [1,0,2], [1,2,0], [2,1,0], [2,0,1].
void stitcherPermute(std::vector<int>& p, std::size_t depth, const std::function<void(const std::vector<int>&)>& visit) {
  if (depth == p.size()) {
    visit(p);
    return;
  }
  // Iteration i == 0 recurses without swapping, so the untouched order is visited first and the
  // identity is always the first candidate.
  for (std::size_t i = 0; i < p.size() - depth; ++i) {
    if (i == 0) {
      stitcherPermute(p, depth + 1, visit);
    } else {
      std::swap(p[depth], p[depth + i]);
      stitcherPermute(p, depth + 1, visit);
      std::swap(p[depth], p[depth + i]);
    }
  }
}

}  // namespace

std::vector<int> alignment(std::span<const float> global, std::span<const float> window, std::int64_t frames,
                           int numSpeakers) {
  std::vector<int> identity(static_cast<std::size_t>(std::max(numSpeakers, 0)));
  std::iota(identity.begin(), identity.end(), 0);
  const auto needed = static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)) * identity.size();
  if (frames <= 0 || numSpeakers <= 0 || global.size() < needed || window.size() < needed) return identity;

  const auto n = static_cast<std::size_t>(numSpeakers);
  std::vector<float> similarity(n * n, 0.0f);  // [global slot][window slot]
  for (std::size_t f = 0; f < static_cast<std::size_t>(frames); ++f) {
    for (std::size_t a = 0; a < n; ++a) {
      const float g = global[f * n + a];
      // A zero global probability adds nothing to any sum, so its row is skipped.
      if (g == 0) continue;
      for (std::size_t b = 0; b < n; ++b) similarity[a * n + b] += g * window[f * n + b];
    }
  }

  std::vector<int> best = identity;
  // Starting from the lowest float means the first candidate always replaces the default, whatever
  // the scores.
  float bestScore = std::numeric_limits<float>::lowest();
  std::vector<int> p = identity;
  stitcherPermute(p, 0, [&](const std::vector<int>& candidate) {
    float score = 0;
    for (std::size_t a = 0; a < n; ++a) score += similarity[a * n + static_cast<std::size_t>(candidate[a])];
    // Strict comparison keeps the earlier candidate on ties.
    if (score > bestScore) {
      bestScore = score;
      best = candidate;
    }
  });
  // best[a] is the window slot paired with global slot a; inverting turns it into window slot to
  // global slot, e.g. best [2,0,1] gives [1,2,0].
  std::vector<int> inverse(n);
  for (std::size_t a = 0; a < n; ++a) inverse[static_cast<std::size_t>(best[a])] = static_cast<int>(a);
  return inverse;
}

}  // namespace quenvox::SortformerSpeakerStitcher
