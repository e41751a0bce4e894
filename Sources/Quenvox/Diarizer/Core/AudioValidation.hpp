#pragma once

#include <span>

#include "Quenvox/Diarizer/Core/AudioValidationResult.hpp"

namespace quenvox {

// The online diarizer's plausibility checks of audio (16 kHz) and of speaker embeddings.
struct AudioValidation {
  // Appends, in this order, "Audio too short (minimum 1 second)" below 1 s, "No audio data"
  // for no samples and "Audio too quiet or silent" for an RMS below 0.01 or not finite.
  AudioValidationResult validateAudio(std::span<const float> samples) const;
  // Non-empty, finite, and of a Euclidean norm above 0.1.
  bool validateEmbedding(std::span<const float> embedding) const;
  // Root mean square of the samples in single precision; 0 for none.
  float calculateRMSEnergy(std::span<const float> samples) const;
};

}  // namespace quenvox
