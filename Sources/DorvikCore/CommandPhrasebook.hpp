#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DorvikCore/CommandPhrases.hpp"

namespace dorvik {

// The tables that apply to a dictation, most specific first; readers search them in order.
using PhraseTables = std::vector<std::reference_wrapper<const CommandPhrases>>;

// The ten constant phrase tables, the rule that picks the tables for a dictation language,
// and the folding that makes spoken text comparable with phrases. Tables are built once, on
// first use, and never change.
namespace CommandPhrasebook {

const CommandPhrases& english();
const CommandPhrases& french();
const CommandPhrases& german();
const CommandPhrases& spanish();
const CommandPhrases& italian();
const CommandPhrases& dutch();
const CommandPhrases& portuguese();
const CommandPhrases& polish();
const CommandPhrases& ukrainian();
const CommandPhrases& russian();
// The ten tables, English first.
const PhraseTables& all();

// The table of a language identifier ("pt", "pt-BR", "de_DE@euro"), or nothing.
std::optional<std::reference_wrapper<const CommandPhrases>> phrases(std::string_view language);
// The tables for a dictation language (absent: the system's own): that language's table then
// English, or English alone.
PhraseTables active(const std::optional<std::string>& language);
// The comparable words of a text: folded case and diacritics, typographic apostrophes made
// ASCII, split at whitespace, punctuation trimmed from both ends of each word.
std::vector<std::string> fold(std::string_view text);

}  // namespace CommandPhrasebook

}  // namespace dorvik
