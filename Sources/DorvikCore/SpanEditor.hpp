#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DorvikCore/CommandPhrasebook.hpp"
#include "DorvikCore/EditCommand.hpp"
#include "DorvikCore/EditError.hpp"
#include "Platform/Text/Regex.hpp"

namespace dorvik {

// The new text of a span for a voice command, from the span's text alone. Phrase search is
// tolerant the way speech needs: any letter case, whole words, any whitespace between words,
// numbers as digits or words of any active language, and word stems in inflected languages.
// `languages` is the active list of phrase tables, searched in order.
namespace SpanEditor {

using Result = std::variant<std::string, EditError>;

inline constexpr std::u32string_view trailingPunctuation = U".!?,;:";
inline constexpr std::u32string_view sentenceEnd = U".!?";

Result apply(const EditCommand& command, std::string_view text, const PhraseTables& languages);

// The candidate with the longest `from` that is found wins; its last occurrence is replaced
// by its `to`, styled like the text it replaces.
Result change(const std::vector<Replacement>& candidates, std::string_view text, const PhraseTables& languages);

// A case-insensitive, whole-word expression for a spoken phrase; nothing when it has no words.
std::optional<platform::Regex> wholePhrase(std::string_view phrase, const PhraseTables& languages, bool stems);
// The spellings to search for a word: itself, and for a number its digits and number words.
std::vector<std::string> alternatives(std::string_view word, const PhraseTables& languages);
// The number 0 to 10 a word stands for, as digits or a number word.
std::optional<int> numberValue(std::string_view word, const PhraseTables& languages);
// The replacement in the number style and initial capital of the text it replaces.
std::string styled(std::string_view replacement, std::string_view matched, const PhraseTables& languages);

bool isBlank(std::string_view text);
std::string deleteLastWord(std::string_view text);
std::string deleteLastSentence(std::string_view text);
std::string capitaliseWords(std::string_view text);

}  // namespace SpanEditor

}  // namespace dorvik
