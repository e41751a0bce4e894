#pragma once

// The one failure of both Chatterbox families, the multilingual one and Nano.

#include <cstdint>
#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class ChatterboxError : public platform::Error {
 public:
  enum class Kind {
    downloadFailed,
    modelNotFound,
    malformedAsset,
    unsupportedLanguage,
    textTooLong,
    generationTooLong,
    processingFailed,
  };

  static ChatterboxError downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text)}; }
  static ChatterboxError modelNotFound(std::string text) { return {Kind::modelNotFound, std::move(text)}; }
  static ChatterboxError malformedAsset(std::string text) { return {Kind::malformedAsset, std::move(text)}; }
  static ChatterboxError unsupportedLanguage(std::string code) { return {Kind::unsupportedLanguage, std::move(code)}; }
  // The budgets are printed as the caller computed them, negative ones included.
  static ChatterboxError textTooLong(std::int64_t tokens, std::int64_t max) {
    return {Kind::textTooLong, {}, tokens, max};
  }
  static ChatterboxError generationTooLong(std::int64_t tokens, std::int64_t max) {
    return {Kind::generationTooLong, {}, tokens, max};
  }
  static ChatterboxError processingFailed(std::string text) { return {Kind::processingFailed, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The text or the language code; empty for the two budget cases.
  const std::string& text() const { return text_; }
  std::int64_t tokens() const { return tokens_; }
  std::int64_t max() const { return max_; }

  std::string localizedDescription() const override;

 private:
  ChatterboxError(Kind kind, std::string text, std::int64_t tokens = 0, std::int64_t max = 0)
      : kind_(kind), text_(std::move(text)), tokens_(tokens), max_(max) {}

  Kind kind_;
  std::string text_;
  std::int64_t tokens_;
  std::int64_t max_;
};

}  // namespace quenvox
