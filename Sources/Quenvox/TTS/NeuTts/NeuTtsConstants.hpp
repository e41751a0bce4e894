#pragma once

// The fixed numbers and names of the NeuTTS family.

#include <array>
#include <cstdint>
#include <string_view>

namespace quenvox::NeuTtsConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 480;         // samples per codec code (20 ms)
inline constexpr int codebookSize = 65536;    // speech tokens follow "<|speech_0|>"
inline constexpr int prefillLength = 768;     // prompt window
inline constexpr int maxContext = 2048;       // cache positions of the decode model
inline constexpr int maxCodecCodes = 2000;    // codes per codec call
inline constexpr float temperature = 1.0f;
inline constexpr int topK = 50;
inline constexpr int minNewTokens = 50;       // before the end-of-speech token may be drawn
inline constexpr std::array<std::string_view, 4> speakers{"emily", "paul", "sophie", "steven"};
inline constexpr std::array<std::string_view, 7> emotions{"angry", "disgusted", "fearful", "happy",
                                                          "neutral", "sad", "surprised"};
inline constexpr std::string_view defaultSpeaker = "emily";
inline constexpr std::string_view defaultEmotion = "neutral";
inline constexpr int layerCount = 28;
inline constexpr int kvHeads = 4;
inline constexpr int headDim = 128;

inline constexpr std::string_view textPromptStart = "<|TEXT_PROMPT_START|>";
inline constexpr std::string_view textPromptEnd = "<|TEXT_PROMPT_END|>";
inline constexpr std::string_view speechGenerationStart = "<|SPEECH_GENERATION_START|>";
inline constexpr std::string_view speechGenerationEnd = "<|SPEECH_GENERATION_END|>";
inline constexpr std::string_view speechZero = "<|speech_0|>";

bool isSpeaker(std::string_view name);
bool isEmotion(std::string_view name);

}  // namespace quenvox::NeuTtsConstants
