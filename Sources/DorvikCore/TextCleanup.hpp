#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DorvikCore/CommandPhrasebook.hpp"

namespace dorvik {

// Spoken filler words out, spoken line breaks in. Words are the runs of characters between
// spaces; results are joined with single spaces. `languages` is always the active list of
// phrase tables (CommandPhrasebook::active).
namespace TextCleanup {

// Characters that end a sentence, and those that mark a phrase boundary.
inline constexpr std::u32string_view sentenceEnds = U".!?";
inline constexpr std::u32string_view boundaryPunctuation = U".,!?;:";

// A spoken break found at a word: the break to insert and how many words the phrase covers.
struct LineBreak {
  std::string text;
  std::size_t length = 0;
  bool operator==(const LineBreak&) const = default;
};

bool isFiller(std::string_view word, const PhraseTables& languages);
std::string removeFillers(std::string_view text, const PhraseTables& languages);
std::optional<LineBreak> lineBreak(const std::vector<std::string>& words, std::size_t at,
                                   const PhraseTables& languages);
std::string applySpokenBreaks(std::string_view text, const PhraseTables& languages);

}  // namespace TextCleanup

}  // namespace dorvik
