#pragma once

// The geometry of sliding-window streaming and its rule for confirming text. Each window holds
// left context, a centre chunk of new audio and right look-ahead; windows step by the chunk.
// Durations are seconds of 16 kHz audio.
//
//   auto config = SlidingWindowAsrConfig::streaming.applying(Language::german);
//   config.validate();  // throws SlidingWindowAsrError::invalidConfiguration

#include <cstdint>
#include <optional>

#include "Quenvox/ASR/Shared/ASRConfig.hpp"
#include "Quenvox/ASR/Shared/TdtConfig.hpp"
#include "Quenvox/Shared/Language.hpp"

namespace quenvox {

struct SlidingWindowAsrConfig {
  // New audio decoded per window (the centre), and the step between windows.
  double chunkSeconds = 11.0;
  // Length of a short hypothesis chunk; carried with the configuration, unused by the windows.
  double hypothesisChunkSeconds = 2.0;
  // Audio before the centre that each window also holds.
  double leftContextSeconds = 2.0;
  // Audio after the centre that each regular window also holds (look-ahead).
  double rightContextSeconds = 2.0;
  // Text is confirmed only once this much audio was received in total...
  double minContextForConfirmation = 10.0;
  // ...and only from a window whose confidence is at least this.
  double confirmationThreshold = 0.85;
  // Decoder settings; none: the default ones.
  std::optional<TdtConfig> tdtConfig{};
  // Language hint handed to the recogniser with every window.
  std::optional<Language> language{};

  // 11 s centre, 2 s hypothesis chunks, 2 s of context on each side, confirmed from 0.85.
  static const SlidingWindowAsrConfig defaultConfig;
  // The same with 1 s hypothesis chunks, confirmed from 0.8.
  static const SlidingWindowAsrConfig streaming;

  // A chunk of `chunkDuration` seconds, hypothesis chunks of half of it (at most 1 s; 1 s for
  // NaN), 2 s of context on each side, confirmed after 10 s from the threshold.
  static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

  SlidingWindowAsrConfig applying(const TdtConfig& tdt) const;
  SlidingWindowAsrConfig applying(std::optional<Language> language) const;

  // The samples of each part: truncate(seconds x 16000), the product clamped to +-2^53 first
  // (NaN counts as 0), so no duration makes it overflow; validate() refuses such durations.
  std::int64_t chunkSamples() const;
  std::int64_t leftContextSamples() const;
  std::int64_t rightContextSamples() const;
  // The three parts together.
  std::int64_t windowSamples() const;
  // The recogniser configuration of each stream (the language is not part of it).
  ASRConfig asrConfig() const;
  // Throws SlidingWindowAsrError::invalidConfiguration when a duration is not finite, the
  // context is negative, the chunk is shorter than one sample (the windows would never move on),
  // or the window exceeds the recogniser's 240000 samples (15 s).
  void validate() const;

  bool operator==(const SlidingWindowAsrConfig&) const = default;
};

inline const SlidingWindowAsrConfig SlidingWindowAsrConfig::defaultConfig{};
inline const SlidingWindowAsrConfig SlidingWindowAsrConfig::streaming{.hypothesisChunkSeconds = 1.0,
                                                                      .confirmationThreshold = 0.8};

}  // namespace quenvox
