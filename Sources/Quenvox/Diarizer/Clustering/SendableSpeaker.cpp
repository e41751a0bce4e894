#include "Quenvox/Diarizer/Clustering/SendableSpeaker.hpp"

#include <limits>

#include "Quenvox/Diarizer/Clustering/Speaker.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {

namespace {

std::int64_t sendableSpeakerId(const std::string& id) {
  if (const auto number = parseDecimalInteger(id)) return *number;
  // The sign bit cleared rather than the hash negated, which would overflow for the most
  // negative value.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(std::hash<std::string>{}(id)) &
                                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : SendableSpeaker(sendableSpeakerId(speaker.id()), speaker.name, speaker.duration, speaker.currentEmbedding,
                      speaker.createdAt, speaker.updatedAt) {}

}  // namespace quenvox
