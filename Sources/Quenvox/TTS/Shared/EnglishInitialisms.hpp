#pragma once

// Which words are read by their letter names: a fixed set of ordinary words that are always
// spelled out, and the rule for unknown all-capital words.

#include <set>
#include <string>
#include <string_view>

namespace quenvox::EnglishInitialisms {

// "AI" and "US"; membership is exact and case-sensitive.
const std::set<std::string, std::less<>>& letterNameOverrides();

// Two to five characters, every one an ASCII capital A to Z ("FBI", not "U.S." or "ÉU").
bool isCandidate(std::string_view word);

}  // namespace quenvox::EnglishInitialisms
