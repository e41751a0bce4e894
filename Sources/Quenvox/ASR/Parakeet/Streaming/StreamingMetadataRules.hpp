#pragma once

// The bounds a cache-aware streaming export's "metadata.json" values are held to before they
// size a buffer or a copy, and the checks that refuse a value outside them with
// ASRError.processingFailed("<document>: <key> must be <rule>, got <value>").

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenvox {

class StreamingMetadataRules {
 public:
  static constexpr std::int64_t maxChunkMelFrames = 6000;  // 60 s of 10 ms frames
  static constexpr std::int64_t maxCacheElements = std::int64_t{1} << 27;

  // `document` opens every message ("Invalid metadata.json").
  explicit StreamingMetadataRules(std::string document) : document_(std::move(document)) {}

  [[noreturn]] void refuse(std::string_view key, const std::string& rule, const std::string& value) const;
  // low <= value <= high.
  void requireRange(std::string_view key, std::int64_t value, std::int64_t low, std::int64_t high) const;
  // 1 to 8 positive sizes whose product stays within maxCacheElements.
  void requireShape(std::string_view key, const std::vector<std::int64_t>& shape) const;

 private:
  std::string document_;
};

}  // namespace quenvox
