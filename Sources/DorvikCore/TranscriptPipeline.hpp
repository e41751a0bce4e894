#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "DorvikCore/AppCategory.hpp"
#include "DorvikCore/Preferences.hpp"
#include "DorvikCore/Utterance.hpp"
#include "DorvikCore/Vocabulary.hpp"

namespace dorvik {

// Carries one finished transcript from the speech engine to the text typed into the focused
// field: `prepare` cleans it for the history and the command parser, `utterance` decides
// whether it is a command, and `render` fits dictated text to the field. Built afresh from
// the settings for every transcript.
struct TranscriptPipeline {
  Vocabulary vocabulary;
  bool removeFillers;
  bool spokenLineBreaks;
  bool formatByApp;
  std::optional<std::string> languageInUse;  // language code; selects the phrase tables

  TranscriptPipeline(Vocabulary vocabulary, bool removeFillers, bool spokenLineBreaks, bool formatByApp,
                     std::optional<std::string> languageInUse);
  TranscriptPipeline(const Preferences& preferences, Vocabulary vocabulary, std::optional<std::string> languageInUse);

  // Nothing when no speech is left.
  std::optional<std::string> prepare(std::string_view transcript) const;
  // `rewriting`: rewriting is switched on and usable. A spoken rewrite request is dictated
  // as spoken when it is not.
  Utterance utterance(std::string_view prepared, bool rewriting) const;
  // `bundleID` is the focused application's; `before` the text before the caret (at most 64
  // characters), absent when the field does not tell it.
  std::string render(std::string_view text, AppCategory category, const std::optional<std::string>& bundleID,
                     const std::optional<std::string>& before) const;

  bool operator==(const TranscriptPipeline&) const = default;
};

}  // namespace dorvik
