#include "Quenvox/ASR/Parakeet/Streaming/StreamingMetadataRules.hpp"

#include "Quenvox/ASR/Parakeet/ParakeetShapes.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

void StreamingMetadataRules::refuse(std::string_view key, const std::string& rule, const std::string& value) const {
  throw ASRError::processingFailed(document_ + ": " + std::string(key) + " must be " + rule + ", got " + value);
}

void StreamingMetadataRules::requireRange(std::string_view key, std::int64_t value, std::int64_t low,
                                          std::int64_t high) const {
  if (value < low || value > high) {
    refuse(key, "from " + std::to_string(low) + " to " + std::to_string(high), std::to_string(value));
  }
}

void StreamingMetadataRules::requireShape(std::string_view key, const std::vector<std::int64_t>& shape) const {
  const std::string rule = "1 to 8 positive sizes of at most " + std::to_string(maxCacheElements) + " elements";
  if (shape.empty() || shape.size() > 8) refuse(key, rule, parakeet::listText(shape));
  std::int64_t elements = 1;
  for (const auto size : shape) {
    if (size < 1 || size > maxCacheElements / elements) refuse(key, rule, parakeet::listText(shape));
    elements *= size;
  }
}

}  // namespace quenvox
