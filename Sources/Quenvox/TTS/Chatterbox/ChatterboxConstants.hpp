#pragma once

// The fixed numbers of the multilingual Chatterbox model set: the T3 transformer (a 256-position
// prefill model and a stateful 1024-position decode model), the flow model and the HiFT vocoder,
// their token ids, the standard synthesis parameters and the language lists.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace quenvox::ChatterboxConstants {

inline constexpr int sampleRate = 24000;
// 50 mel frames per second; two mel frames per speech token, so 25 speech tokens per second.
inline constexpr int samplesPerMelFrame = 480;
inline constexpr int prefillLength = 256;
inline constexpr int maxContext = 1024;
inline constexpr int hiddenSize = 1024;
inline constexpr int layerCount = 30;
inline constexpr int kvHeads = 16;
inline constexpr int headDim = 64;
// The synthesizer takes the actual count from the voice's conditioning table.
inline constexpr int condLength = 34;
inline constexpr int textVocabSize = 2454;
inline constexpr int startTextToken = 255;
inline constexpr int stopTextToken = 0;
inline constexpr int startSpeechToken = 6561;
inline constexpr int stopSpeechToken = 6562;
// Acoustic tokens 0 ... 6560, the only ones that reach the flow model.
inline constexpr int speechVocabSize = 6561;
// Width of a logits row, and the fewest rows of the speech embedding table.
inline constexpr int outputVocabSize = 8194;
inline constexpr int flowTokenBucket = 500;
inline constexpr int melFrameBucket = 1000;
inline constexpr int hiftHarmonics = 9;
inline constexpr float cfgWeight = 0.5f;
inline constexpr float temperature = 0.8f;
inline constexpr float repetitionPenalty = 2.0f;
inline constexpr float minP = 0.05f;
// 1 leaves nucleus filtering off.
inline constexpr float topP = 1.0f;
inline constexpr int maxNewTokens = 1000;
inline constexpr std::string_view defaultLanguage = "en";
inline constexpr std::string_view defaultVoice = "default";

// The language codes the multilingual synthesizer accepts (sorted, as error texts print them).
const std::set<std::string>& supportedLanguages();
// Codes the model family knows whose text preprocessing is not provided yet.
const std::set<std::string>& unsupportedLanguages();

}  // namespace quenvox::ChatterboxConstants
