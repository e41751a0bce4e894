#pragma once

// The inverse-text-normalisation interface over transcripts (spoken forms such as number
// words into written forms). No normalisation engine is linked into the package, so every
// operation passes its input through unchanged and rule edits are refused. Holds no mutable
// state: the shared instance may be used from any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "Quenvox/ASR/Shared/ASRResult.hpp"

namespace quenvox {

class TextNormalizer {
 public:
  static TextNormalizer& shared();

  bool isNativeAvailable() const { return isNativeAvailable_; }
  bool isTnAvailable() const { return false; }

  std::string normalize(const std::string& text) const { return text; }
  ASRResult normalize(const ASRResult& result) const { return result; }
  std::string normalizeSentence(const std::string& text) const { return text; }
  std::string normalizeSentence(const std::string& text, std::uint32_t /*maxSpanTokens*/) const { return text; }
  std::string tnNormalize(const std::string& text) const { return text; }
  std::string tnNormalizeSentence(const std::string& text) const { return text; }

  // Logs a warning on every call; nothing is added.
  void addRule(const std::string& spoken, const std::string& written);
  bool removeRule(const std::string& /*spoken*/) { return false; }
  void clearRules() {}
  std::int64_t ruleCount() const { return 0; }
  std::optional<std::string> version() const { return std::nullopt; }

 private:
  bool isNativeAvailable_ = false;
};

}  // namespace quenvox
