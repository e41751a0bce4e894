#pragma once

#include <string>
#include <unordered_map>

namespace quenvox {

// Token id to its text piece, "▁" (U+2581) marking the start of a word.
using TokenVocabulary = std::unordered_map<int, std::string>;

}  // namespace quenvox
