/*
 * Fixed language codes and numbers for Supertonic-3: text chunk limits, tensor sizes, audio rates,
 * and the defaults the manager uses for steps, speed and inter-chunk silence.
 */
#pragma once

// The published fixed values of the Supertonic-3 family.

#include <array>
#include <string_view>

namespace quenvox::Supertonic3Constants {

inline constexpr std::array<std::string_view, 32> availableLanguages{
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
// A subset of availableLanguages. The manager uses maxChunkLengthCJK for these codes and
// maxChunkLengthLatin for every other code.
inline constexpr std::array<std::string_view, 2> cjkLanguages{"ko", "ja"};
inline constexpr int maxChunkLengthLatin = 70;  // characters
inline constexpr int maxChunkLengthCJK = 57;
inline constexpr int textTFixed = 128;  // ids per row
inline constexpr int sampleRate = 44100;
inline constexpr int baseChunkSize = 512;
// Following the sampler's rule C = chunkCompress × latentDim, these give 6 × 24 = 144 latent
// channels.
inline constexpr int chunkCompressFactor = 6;
inline constexpr int latentDim = 24;
inline constexpr int ttlStyleTokens = 50;
inline constexpr int ttlStyleDim = 256;
inline constexpr int dpStyleTokens = 8;
inline constexpr int dpStyleDim = 16;
inline constexpr int textEmbDim = 256;
inline constexpr int defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
inline constexpr float defaultSilenceDuration = 0.05f;  // seconds between chunks

bool isAvailable(std::string_view language);
bool isCJK(std::string_view language);

}  // namespace quenvox::Supertonic3Constants
