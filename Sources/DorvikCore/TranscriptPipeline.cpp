/*
 * Runs each transcript through three stages. `prepare` normalises it, applies the vocabulary, may
 * remove fillers, and rejects text with no letters or numbers. `utterance` parses the prepared
 * text for an edit command, and `render` turns dictated text into what is typed. The switches and
 * language are fixed at construction, so every call on one pipeline uses the same settings.
 */
#include "DorvikCore/TranscriptPipeline.hpp"

#include "DorvikCore/CommandParser.hpp"
#include "DorvikCore/CommandPhrasebook.hpp"
#include "DorvikCore/DictationFormatter.hpp"
#include "DorvikCore/TextCleanup.hpp"
#include "DorvikCore/TextNormaliser.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace dorvik {

namespace UT = platform::UnicodeText;

TranscriptPipeline::TranscriptPipeline(Vocabulary vocabulary, bool removeFillers, bool spokenLineBreaks,
                                       bool formatByApp, std::optional<std::string> languageInUse)
    : vocabulary(std::move(vocabulary)),
      removeFillers(removeFillers),
      spokenLineBreaks(spokenLineBreaks),
      formatByApp(formatByApp),
      languageInUse(std::move(languageInUse)) {}

// Only the three switches are taken from the preferences; the vocabulary and language come
// separately.
TranscriptPipeline::TranscriptPipeline(const Preferences& preferences, Vocabulary vocabulary,
                                       std::optional<std::string> languageInUse)
    : TranscriptPipeline(std::move(vocabulary), preferences.removeFillers, preferences.spokenLineBreaks,
                         preferences.formatByApp, std::move(languageInUse)) {}

std::optional<std::string> TranscriptPipeline::prepare(std::string_view transcript) const {
  const std::optional<std::string> cleaned = TextNormaliser::clean(transcript);
  // When the normaliser gives nothing, the transcript is dropped before the vocabulary sees it.
  if (!cleaned) return std::nullopt;
  // Vocabulary rules see the text with its fillers still in it; filler removal then also works on
  // their written forms.
  std::string text = vocabulary.apply(*cleaned);
  if (removeFillers) text = TextCleanup::removeFillers(text, CommandPhrasebook::active(languageInUse));
  // Line breaks written by the vocabulary stay.
  const std::string_view trimmed = UT::trimmed(text, [](char32_t c) { return c == U' ' || c == U'\t'; });
  // The trimmed text is kept only if some scalar is a letter or number. Spaces and punctuation
  // alone give nothing.
  std::size_t offset = 0;
  while (offset < trimmed.size())
    if (UT::isAlphanumeric(UT::decode(trimmed, offset))) return std::string(trimmed);
  return std::nullopt;
}

Utterance TranscriptPipeline::utterance(std::string_view prepared, bool rewriting) const {
  // Both `utterance` and `render` use the phrase tables of the language in use.
  Utterance parsed = CommandParser::parse(prepared, CommandPhrasebook::active(languageInUse));
  const EditCommand* command = parsed.command();
  // A rewrite request while rewriting is unavailable is dictated as the prepared words. Every
  // other parse result is returned as parsed.
  if (command && command->is<EditCommand::Rewrite>() && !rewriting) return Utterance::dictation(std::string(prepared));
  return parsed;
}

std::string TranscriptPipeline::render(std::string_view text, AppCategory category,
                                       const std::optional<std::string>& bundleID,
                                       const std::optional<std::string>& before) const {
  std::string out(text);
  // Spoken breaks are made before app formatting, so the formatter sees them; joining with the
  // caret's context comes after both.
  if (spokenLineBreaks) out = TextCleanup::applySpokenBreaks(out, CommandPhrasebook::active(languageInUse));
  if (formatByApp) out = DictationFormatter::format(out, category, before);
  std::optional<std::string> previous;
  // Only the last character before the caret is passed on; an absent or empty `before` gives no
  // previous character.
  if (before && !before->empty()) previous = std::string(UT::lastCharacter(*before));
  out = TextNormaliser::joined(out, previous);
  // The terminal check runs last, on the fully joined text.
  return DictationFormatter::terminalSafe(out, bundleID);
}

}  // namespace dorvik
