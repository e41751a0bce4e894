#pragma once

// Finds the phoneme, sub and say-as elements of a text, names matched without regard to case.
// An element is recognised only with attribute text after its name and content without "<";
// one that lacks its required attribute (ph, alias, interpret-as) stays markup.

#include <string_view>
#include <vector>

#include "Quenvox/TTS/SSML/SSMLTypes.hpp"

namespace quenvox::SSMLTagParser {

// The recognised elements, the last in the text first.
std::vector<SSMLParsedTag> parse(std::string_view text);

}  // namespace quenvox::SSMLTagParser
