#pragma once

#include <string>
#include <vector>

namespace quenvox {

// The outcome of checking a buffer of audio: one human-readable text per problem found.
struct AudioValidationResult {
  bool isValid = false;
  float durationSeconds = 0;
  std::vector<std::string> issues;

  bool operator==(const AudioValidationResult&) const = default;
};

}  // namespace quenvox
