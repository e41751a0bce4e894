/*
 * Describes the three ways the multilingual model can fail, as a platform error carrying a kind
 * and, for load failures, a detail text.
 */
#pragma once

// The failures of the multilingual grapheme-to-phoneme model.

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class MultilingualG2PError : public platform::Error {
 public:
  enum class Kind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

  // The text names what failed to load, such as the missing file's path, and is appended to the
  // description.
  static MultilingualG2PError modelLoadFailed(std::string text) {
    return MultilingualG2PError(Kind::modelLoadFailed, std::move(text));
  }
  // Prediction failures carry an empty text.
  static MultilingualG2PError encoderPredictionFailed() { return MultilingualG2PError(Kind::encoderPredictionFailed, {}); }
  static MultilingualG2PError decoderPredictionFailed() { return MultilingualG2PError(Kind::decoderPredictionFailed, {}); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  std::string localizedDescription() const override {
    switch (kind_) {
      case Kind::modelLoadFailed: return "Failed to load multilingual G2P CoreML model: " + text_;
      case Kind::encoderPredictionFailed: return "Multilingual G2P encoder prediction failed.";
      case Kind::decoderPredictionFailed: return "Multilingual G2P decoder prediction failed.";
    }
    // Reached only for a kind value outside the enumeration.
    return {};
  }

 private:
  MultilingualG2PError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace quenvox
