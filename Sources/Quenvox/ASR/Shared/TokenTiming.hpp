#pragma once

// The timing of one emitted token. JSON form: "token", "tokenId", "startTime", "endTime",
// "confidence", in that order; every key is required when reading.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace quenvox {

struct TokenTiming {
  // The token's text as the recogniser renders it (Parakeet: the vocabulary piece with every
  // word mark "▁" turned into a space).
  std::string token{};
  std::int64_t tokenId = 0;
  double startTime = 0;  // seconds from the start of the audio
  double endTime = 0;
  float confidence = 0;  // the token's probability

  bool operator==(const TokenTiming&) const = default;
};

void to_json(nlohmann::ordered_json& json, const TokenTiming& timing);
// Throws nlohmann::json::exception for a missing key or a value of the wrong type.
void from_json(const nlohmann::ordered_json& json, TokenTiming& timing);

}  // namespace quenvox
