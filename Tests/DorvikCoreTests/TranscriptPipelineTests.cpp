/*
 * Table-driven checks of TranscriptPipeline. prepare cleans a raw transcript or rejects it,
 * utterance tells edit commands from dictation, and render shapes text for an application category
 * and the text before the insertion point. Each pipeline is built from a parsed vocabulary, three
 * switches and a language. ClipboardPolicy and PasteGuard get small checks at the end.
 */
#include "DorvikCore/TranscriptPipeline.hpp"

#include <gtest/gtest.h>

#include "DorvikCore/ClipboardPolicy.hpp"
#include "DorvikCore/PasteGuard.hpp"

using namespace dorvik;

namespace {

using Optional = std::optional<std::string>;

// Parse errors are ignored here and only the vocabulary is kept.
Vocabulary vocabulary(const std::string& file) { return Vocabulary::parse(file).vocabulary; }

// The arguments follow the constructor's order: remove fillers, spoken line breaks, format by app,
// language, then the vocabulary file's text.
TranscriptPipeline pipeline(bool removeFillers = true, bool spokenLineBreaks = true, bool formatByApp = true,
                            Optional language = "en", const std::string& vocabularyFile = "") {
  return TranscriptPipeline(vocabulary(vocabularyFile), removeFillers, spokenLineBreaks, formatByApp, std::move(language));
}

TEST(TranscriptPipeline, TakesItsSwitchesFromTheSettings) {
  Preferences preferences;
  preferences.removeFillers = false;
  preferences.spokenLineBreaks = true;
  preferences.formatByApp = false;
  const Vocabulary words = vocabulary("kubectl\n");
  // Equality with the explicit form shows that the preferences constructor carries the three
  // switches over.
  EXPECT_EQ(TranscriptPipeline(preferences, words, "de"), TranscriptPipeline(words, false, true, false, "de"));
}

TEST(TranscriptPipeline, Prepare) {
  struct Case {
    TranscriptPipeline pipeline;
    std::string transcript;
    Optional expected;
  };
  // nullopt means nothing is left to insert. Blank-audio markers, whitespace and a lone filler all
  // give it. Fillers depend on the language, as the two "Euhhh" cases show. A rule that writes a
  // filler still ends in removal, because the vocabulary runs first.
  const Case cases[] = {
      {pipeline(), "[BLANK_AUDIO]", std::nullopt},
      {pipeline(), "  ", std::nullopt},
      {pipeline(), "um", std::nullopt},
      {pipeline(false), "um", "um"},
      {pipeline(), "Um, so we ship (music) on Friday", "So we ship on Friday"},
      {pipeline(), "Euhhh, bon", "Euhhh, bon"},
      {pipeline(true, true, true, "fr"), "Euhhh, bon", "Bon"},
      // The vocabulary applies before fillers go, and its line breaks survive the trim.
      {pipeline(true, true, true, "en", "break => \\n"), "break", std::nullopt},
      {pipeline(true, true, true, "en", "break => \\n"), "one break two", "one \n two"},
      {pipeline(true, true, true, "en", "break => \\n"), "break two", "\n two"},
      {pipeline(true, true, true, "en", "cube control => kubectl"), "um cube control get pods", "kubectl get pods"},
      {pipeline(true, true, true, "en", "ok => um"), "ok", std::nullopt},
      {pipeline(false, true, true, "en", "ok => um"), "ok", "um"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.pipeline.prepare(c.transcript), c.expected) << c.transcript;
}

TEST(TranscriptPipeline, UtteranceKeepsRewriteRequestsAsDictationWhenRewritingIsOff) {
  const TranscriptPipeline english = pipeline();
  // The second argument turns rewriting on. Without it, a rewrite request stays dictation with its
  // wording untouched.
  EXPECT_EQ(english.utterance("make that shorter", true), Utterance::command(EditCommand::rewrite("make it shorter")));
  EXPECT_EQ(english.utterance("make that shorter", false), Utterance::dictation("make that shorter"));
  EXPECT_EQ(english.utterance("Rewrite it.", false), Utterance::dictation("Rewrite it."));
  // Other commands do not depend on rewriting.
  EXPECT_EQ(english.utterance("scratch that", false), Utterance::command(EditCommand::scratchThat()));
  EXPECT_EQ(english.utterance("the plan is ready", true), Utterance::dictation("the plan is ready"));
  // The language in use selects the phrase tables.
  EXPECT_EQ(pipeline(true, true, true, "fr").utterance("annule \xC3\xA7" "a", false), Utterance::command(EditCommand::undo()));
  EXPECT_EQ(english.utterance("annule \xC3\xA7" "a", false), Utterance::dictation("annule \xC3\xA7" "a"));
}

TEST(TranscriptPipeline, RendersForEachKindOfApplication) {
  struct Case {
    TranscriptPipeline pipeline;
    std::string text;
    Optional bundleID;
    Optional before;
    std::string expected;
  };
  const Optional textEdit = "com.apple.TextEdit", slack = "com.tinyspeck.slackmacgap", xcode = "com.apple.dt.Xcode",
                 iterm = "com.googlecode.iterm2", alacritty = "io.alacritty";
  // After a sentence end, text is capitalised and gets a leading space. After a comma it is
  // lowercased. No space is added at the start, after an opener or after existing whitespace. Chat
  // drops a trailing full stop but keeps an ellipsis. Code lowercases and drops the stop.
  // Terminals turn a spoken break into a space.
  const Case cases[] = {
      // Prose.
      {pipeline(), "the plan", textEdit, "Hello.", " The plan"},
      {pipeline(), "The plan", textEdit, "Hello,", " the plan"},
      {pipeline(), "the plan", textEdit, std::nullopt, "The plan"},
      {pipeline(), "the plan", textEdit, "", "The plan"},
      {pipeline(), "the plan", textEdit, "(", "the plan"},
      {pipeline(), "the plan", textEdit, "word ", "the plan"},
      {pipeline(), ", and more", textEdit, "word", ", and more"},
      {pipeline(), "new line next step", textEdit, "Hello.", "\nNext step"},
      {pipeline(), "new paragraph the plan", textEdit, "Dear Anna,", "\n\nThe plan"},
      // Chat.
      {pipeline(), "See you there.", slack, "", "See you there"},
      {pipeline(), "Wait...", slack, std::nullopt, "Wait..."},
      {pipeline(), "The answer is yes.", slack, "Well,", " the answer is yes"},
      // Code, terminals among them.
      {pipeline(), "The value.", xcode, std::nullopt, "the value"},
      {pipeline(), "The value.", xcode, "let x =", " the value"},
      {pipeline(), "new line next step", iterm, "Hello.", " Next step"},
      {pipeline(), "git status new line", iterm, "$ ", "git status "},
      // A terminal whose category is prose: formatted as prose, still made safe.
      {pipeline(), "the plan. new line done", alacritty, "$", " the plan. Done"},
      // Each switch off.
      {pipeline(true, false), "new line next step", textEdit, "Hello.", " New line next step"},
      {pipeline(true, true, false), "The value.", xcode, std::nullopt, "The value."},
      {pipeline(true, false, false), "ls\n-la", iterm, std::nullopt, "ls -la"},
      // Spoken breaks in the language in use.
      {pipeline(true, true, true, "fr"), "Bonjour. \xC3\xA0 la ligne merci", textEdit, std::nullopt, "Bonjour.\nMerci"},
  };
  for (const Case& c : cases) {
    // The category comes from the bundle ID alone. render also receives the ID, and the alacritty
    // case shows that the ID matters beyond the category.
    const AppCategory category = AppCategory::of(c.bundleID);
    EXPECT_EQ(c.pipeline.render(c.text, category, c.bundleID, c.before), c.expected)
        << "\"" << c.text << "\" in " << c.bundleID.value_or("(none)") << " after \"" << c.before.value_or("(none)") << "\"";
  }
}

TEST(ClipboardPolicy, NeverRestoresConcealedOrTransientContents) {
  using Items = std::vector<std::vector<std::string>>;
  const std::string text = "public.utf8-plain-text", html = "public.html";
  // Each item is the list of type identifiers on one pasteboard item. A concealed or transient
  // type on any item forbids restoring, while no items or empty items allow it.
  const std::pair<Items, bool> cases[] = {
      {{}, true},
      {{{}}, true},
      {{{text, html}, {text}}, true},
      {{{text}, {text, "org.nspasteboard.TransientType"}}, false},
      {{{"org.nspasteboard.ConcealedType"}}, false},
      {{{"org.nspasteboard.concealedtype"}}, true},  // type identifiers compare exactly
  };
  for (const auto& [items, expected] : cases) EXPECT_EQ(ClipboardPolicy::shouldRestore(items), expected);
}

TEST(PasteGuard, AllowsPasteOnlyWithoutSecureInput) {
  // allowsPaste works in constant expressions and allows pasting only when secure input is off.
  static_assert(PasteGuard::allowsPaste(false));
  static_assert(!PasteGuard::allowsPaste(true));
}

}  // namespace
