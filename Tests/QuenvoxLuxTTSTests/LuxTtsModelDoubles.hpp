#pragma once

// Doubles of the LuxTTS bundles with the real feature names and shapes: the text encoder
// answers each position's token identifier in every value of its row, the flow decoder a
// constant velocity, and each vocoder 512 samples per frame, sample n being band 0 of frame
// n / 512 times `audioGain`. Every call's inputs are recorded.

#include <filesystem>
#include <memory>
#include <string>

#include "Support/RecordedBundles.hpp"

namespace luxttstestsupport {

struct LuxShape {
  double velocity = 0.5;
  double audioGain = 0.01;
};

// The six files of a variant under `folder` ("<variant>/TextEncoder.mlmodelc", ...,
// "tokens.txt", "config.json"). Recorded under "TextEncoder", "FmDecoder", "Vocoder282",
// "Vocoder555" (the decoder's "t" of every call too).
void writeLuxBundles(const std::filesystem::path& folder, const std::string& variant, std::shared_ptr<testsupport::BundleRecorder> recorder,
                     LuxShape shape = {});

// "_" 0, then a to z as 1 to 26, then ə ˈ, space, ð θ ɜ ɑ æ ɛ ʊ ɪ ŋ ɔ as 27 to 39, then
// ɐ ɚ ɡ ɹ ʃ ʌ ʒ ː ˌ and the clause marks.
std::string luxTokensText();

}  // namespace luxttstestsupport
