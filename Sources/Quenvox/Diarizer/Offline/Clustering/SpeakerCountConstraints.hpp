#pragma once

#include <cstdint>
#include <optional>

namespace quenvox {

// Consistent speaker-count bounds for the embeddings at hand.
struct SpeakerCountConstraints {
  std::optional<std::int64_t> numSpeakers;  // set when the bounds coincide
  std::int64_t minSpeakers = 1;
  std::int64_t maxSpeakers = 1;

  // Clamps the requested counts to [1, numEmbeddings]; a lower bound above the upper one is
  // lowered to it with a warning.
  static SpeakerCountConstraints resolve(std::int64_t numEmbeddings, std::optional<std::int64_t> numSpeakers,
                                         std::optional<std::int64_t> minSpeakers,
                                         std::optional<std::int64_t> maxSpeakers);

  bool operator==(const SpeakerCountConstraints&) const = default;
};

}  // namespace quenvox
