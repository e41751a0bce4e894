#pragma once

// Token pieces to text: the word-start mark "▁" (U+2581) of SentencePiece pieces becomes a
// space; each recogniser trims the result by its own rule.

#include <string>
#include <string_view>

namespace quenvox {

std::string replacingWordMarks(std::string_view text);

}  // namespace quenvox
