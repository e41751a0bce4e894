/*
 * Tests a name against the fixed speaker and emotion lists by exact, case-sensitive linear search.
 */
#include "Quenvox/TTS/NeuTts/NeuTtsConstants.hpp"

#include <algorithm>

namespace quenvox::NeuTtsConstants {

bool isSpeaker(std::string_view name) { return std::find(speakers.begin(), speakers.end(), name) != speakers.end(); }
bool isEmotion(std::string_view name) { return std::find(emotions.begin(), emotions.end(), name) != emotions.end(); }

}  // namespace quenvox::NeuTtsConstants
