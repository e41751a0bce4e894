#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DorvikCore/CommandPhrasebook.hpp"
#include "DorvikCore/EditCommand.hpp"
#include "DorvikCore/Utterance.hpp"

namespace dorvik {

// Decides whether a prepared transcript is a spoken edit command or text to dictate, in the
// active languages. It never looks at the field: whether a command can be carried out is
// decided when it is planned.
namespace CommandParser {

// English adjectives that may close "make that <adjective>".
const std::set<std::string>& rewriteAdjectives();

Utterance parse(std::string_view text, const PhraseTables& languages);

// The steps of `parse`, in the order it tries them.
std::optional<EditCommand> fixedCommand(const std::string& key, const CommandPhrases& table);
std::vector<std::string> canonicalWords(std::string_view text);
std::optional<std::string> rewriteRequest(const std::vector<std::string>& words);
std::optional<std::string> localRewrite(std::string_view text, const CommandPhrases& table);
std::string trimmed(std::string_view text);
std::vector<Replacement> changeCandidates(std::string_view text, const CommandPhrases& table);

}  // namespace CommandParser

}  // namespace dorvik
