#pragma once

// Synthesis input with phoneme, sub and say-as elements made plain: a sub element becomes its
// alias, a say-as element the words the say-as interpreter gives, a phoneme element its
// content, with its phonemes handed back as an override at the element's word position.
// Other markup, comments and character entities stay as written. Never fails.

#include <string_view>

#include "Quenvox/TTS/SSML/SSMLTypes.hpp"

namespace quenvox::SSMLProcessor {

SSMLProcessingResult process(std::string_view text);

}  // namespace quenvox::SSMLProcessor
