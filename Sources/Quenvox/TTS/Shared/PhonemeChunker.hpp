#pragma once

// Cuts a long phoneme string into pieces of at most a given number of characters (grapheme
// clusters), preferring to cut just after a space or a punctuation mark so that each piece
// is a phrase. Pieces never begin or end with white space.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quenvox::PhonemeChunker {

using BoundarySet = std::set<std::string, std::less<>>;

// , . ; : ! ? U+2026 HORIZONTAL ELLIPSIS and U+2014 EM DASH.
const BoundarySet& defaultBoundaryPunctuation();

// The pieces in order. `maxLength` below 1 is the caller's mistake and throws
// std::invalid_argument (no piece could ever be cut).
std::vector<std::string> chunk(std::string_view text, std::size_t maxLength,
                               const BoundarySet& boundaryPunctuation = defaultBoundaryPunctuation());

}  // namespace quenvox::PhonemeChunker
