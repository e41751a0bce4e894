// Spoken edits, undo and rewrites of the last dictation (or of the user's selection), written
// by accessibility, by selecting and pasting, or with the Delete key.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikTests/Desktop/DictationDesktop.hpp"

using dictationtest::DictationDesktop;
using dorvik::AppStatus;
using dorvik::EditError;
using dorvik::FailureReason;
using dorvik::RefusalReason;
using platform::KeyChord;
using namespace std::chrono_literals;

namespace {

// The chords a test expects among the posted keys: kPaste carries the command modifier, kDelete
// none.
const KeyChord kPaste{9, platform::KeyModifier::command};
const KeyChord kDelete{51, 0};

// Wraps an edit error in the failed status the controller reports, so tests compare whole
// statuses.
AppStatus editFailed(EditError error) { return AppStatus::failed(FailureReason::editFailed(std::move(error))); }

class DictationEditTest : public ::testing::Test {
 protected:
  // Every test starts with a bundled Whisper model and the controller started and settled, so the
  // first say() is transcribed at once.
  DictationEditTest() {
    desktop.bundleWhisper("ggml-base.en.bin");
    desktop.startAndSettle();
  }

  // Dictation that reaches the field by pasting, as in an application that ignores
  // accessibility writes.
  void pasteDictation(const std::string& said) {
    // With accessibility writes of selected text ignored, the dictation can only arrive by paste,
    // which the assertion confirms; writes are allowed again afterwards, so only the dictation's
    // own insertion went by paste.
    desktop.field->setIgnoresSelectedTextWrites(true);
    desktop.say(said);
    ASSERT_EQ(desktop.lastStatus(), AppStatus::inserted(dorvik::InsertionMethod::paste));
    desktop.field->setIgnoresSelectedTextWrites(false);
  }
  // Rewriting switched on, by the platform's model, which answers `reply`.
  void rewriteWith(const std::string& reply) {
    desktop.setPreferences([](dorvik::Preferences& p) {
      p.rewriting = true;
      p.rewriteBackend = dorvik::RewriteBackendPreference::apple;
    });
    // The responder ignores the request and returns the same reply for every rewrite.
    desktop.languageModel->setResponder([reply](const auto&) { return reply; });
  }

  DictationDesktop desktop;
};

TEST_F(DictationEditTest, ScratchingAPastedDictationSelectsItAndPressesDelete) {
  desktop.field = desktop.makeField("Dear Ana,");
  desktop.focus(desktop.field);
  pasteDictation("thanks for the notes");
  EXPECT_EQ(desktop.fieldText(), "Dear Ana, thanks for the notes");
  desktop.say("scratch that");
  EXPECT_EQ(desktop.fieldText(), "Dear Ana,");
  EXPECT_EQ(desktop.lastStatus(), AppStatus::edited());
  // kPaste is the dictation's own insertion; the scratch adds only kDelete, after selecting the
  // span.
  EXPECT_EQ(desktop.keys.posted(), (std::vector<KeyChord>{kPaste, kDelete}));
}

TEST_F(DictationEditTest, ScratchingADictationWrittenByAccessibilityReplacesItInPlace) {
  desktop.field = desktop.makeField("Dear Ana,");
  desktop.focus(desktop.field);
  desktop.say("thanks for the notes");
  desktop.say("scratch that");
  EXPECT_EQ(desktop.fieldText(), "Dear Ana,");
  EXPECT_EQ(desktop.lastStatus(), AppStatus::edited());
  EXPECT_TRUE(desktop.keys.posted().empty());
  // History is newest first: the command sits before the dictation it undid.
  EXPECT_EQ(desktop.controller->history().items(),
            (std::vector<std::string>{"scratch that", "thanks for the notes"}));  // commands too
}

TEST_F(DictationEditTest, EditsChangeAndUndoTheLastDictation) {
  // The tracked span follows every edit, and every undo.
  const auto spanText = [&] { return desktop.controller->trackedSpan().value().text; };
  // The field starts empty, so the dictation lands capitalised as "Hello world" at location 0.
  // Each edit and each undo below moves the field and the span together, one step at a time.
  desktop.say("hello world");
  desktop.say("change world to there");
  EXPECT_EQ(desktop.fieldText(), "Hello there");
  EXPECT_EQ(spanText(), "Hello there");
  desktop.say("capitalise that");
  EXPECT_EQ(desktop.fieldText(), "Hello There");
  EXPECT_EQ(spanText(), "Hello There");
  desktop.say("undo");
  EXPECT_EQ(desktop.fieldText(), "Hello there");
  EXPECT_EQ(spanText(), "Hello there");
  desktop.say("undo");
  EXPECT_EQ(desktop.fieldText(), "Hello world");
  EXPECT_EQ(spanText(), "Hello world");
  EXPECT_EQ(desktop.controller->trackedSpan()->location, 0);
}

struct UnsentKeyCase {
  std::string name;
  std::string command;  // written with the Delete key, or by selecting and pasting
  std::string after;    // the field once the key does go out
};

class UnsentKeyTest : public DictationEditTest, public ::testing::WithParamInterface<UnsentKeyCase> {};

// A key that could not be posted changed nothing in the field: reporting the edit as done
// would commit it to the tracker, which would then no longer find the span that is still there.
TEST_P(UnsentKeyTest, AKeyThatCannotBePostedIsAPermissionFailureAndKeepsTheSpan) {
  pasteDictation("hello world");
  // The span is captured before the keys fail, so it can be compared after the failed command.
  const auto span = desktop.controller->trackedSpan();
  ASSERT_TRUE(span);
  desktop.keys.setFails(true);
  desktop.say(GetParam().command);
  EXPECT_EQ(desktop.lastStatus(), AppStatus::failed(FailureReason::accessibilityPermission()));
  EXPECT_EQ(desktop.fieldText(), "Hello world");
  EXPECT_EQ(desktop.controller->trackedSpan(), span);

  // Once keys post again, the same command succeeds, which it could not do if the failed attempt
  // had been committed to the tracker. "scratch that" empties the field, since the field held only
  // the dictation.
  desktop.keys.setFails(false);
  desktop.say(GetParam().command);
  EXPECT_EQ(desktop.lastStatus(), AppStatus::edited());
  EXPECT_EQ(desktop.fieldText(), GetParam().after);
}

// Each instantiation is named after its case's name field, giving deleteKey and pasteChord.
INSTANTIATE_TEST_SUITE_P(Keys, UnsentKeyTest,
                         ::testing::Values(UnsentKeyCase{"deleteKey", "scratch that", ""},
                                           UnsentKeyCase{"pasteChord", "change world to there", "Hello there"}),
                         [](const auto& info) { return info.param.name; });

struct RefusedPasteCase {
  std::string name;
  std::optional<std::string> rewriteReply;  // rewriting on, with this reply
  std::string command;
  std::string after;  // the field once the clipboard takes the text
};
// Lets gtest print a failing case by its name rather than as the struct's raw bytes.
void PrintTo(const RefusedPasteCase& c, std::ostream* os) { *os << c.name; }

class RefusedPasteTest : public DictationEditTest, public ::testing::WithParamInterface<RefusedPasteCase> {};

// The clipboard would not take a change: the field and the span stay as they were, and the
// status must not send the user to Copy Last Transcript, which holds the spoken command.
TEST_P(RefusedPasteTest, AChangeTheClipboardRefusedSaysTheTextIsUnchanged) {
  // Only the rewrite case switches rewriting on; the change case runs with the fixture's defaults.
  if (GetParam().rewriteReply) rewriteWith(*GetParam().rewriteReply);
  pasteDictation("hello world");
  const auto span = desktop.controller->trackedSpan();
  ASSERT_TRUE(span);
  // From here every clipboard write is refused, so the command cannot paste its change.
  desktop.pasteboard.setWritesRefused(true);
  desktop.say(GetParam().command);
  EXPECT_EQ(desktop.lastStatus(), editFailed(EditError::notPasted()));
  EXPECT_EQ(desktop.lastStatus()->title(), "Couldn't paste the change; the text is unchanged");
  EXPECT_EQ(desktop.fieldText(), "Hello world");
  EXPECT_EQ(desktop.controller->trackedSpan(), span);
  // The command still enters history at the front, even though it changed nothing.
  EXPECT_EQ(desktop.controller->history().items().front(), GetParam().command);

  desktop.pasteboard.setWritesRefused(false);
  desktop.say(GetParam().command);
  EXPECT_EQ(desktop.lastStatus(), AppStatus::edited());
  EXPECT_EQ(desktop.fieldText(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RefusedPasteTest,
    ::testing::Values(RefusedPasteCase{"change", std::nullopt, "change world to there", "Hello there"},
                      RefusedPasteCase{"rewrite", "Hello, dear world.", "rewrite that", "Hello, dear world."}),
    [](const auto& info) { return info.param.name; });

TEST_F(DictationEditTest, SecureKeyboardInputRefusesADeletionAndLeavesTheSelection) {
  pasteDictation("hello world");
  // With secure input on, the deletion is refused; the selection stays {0, 11}, exactly the 11
  // characters of "Hello world".
  desktop.hotkeys.setSecureInputEnabled(true);
  desktop.say("scratch that");
  EXPECT_EQ(desktop.lastStatus(), AppStatus::failed(FailureReason::refused(RefusalReason::secureField)));
  EXPECT_EQ(desktop.fieldText(), "Hello world");
  EXPECT_EQ(DictationDesktop::selection(*desktop.field), (platform::AXRange{0, 11}));
}

TEST_F(DictationEditTest, TextTypedOverTheDictationSkipsTheEdit) {
  desktop.say("hello world");
  // Replacing the whole value leaves no trace of the tracked text, so the edit is skipped and the
  // span is dropped rather than kept.
  desktop.field->set("AXValue", std::string("Something else entirely"));
  desktop.say("scratch that");
  EXPECT_EQ(desktop.lastStatus(), editFailed(EditError::spanLost()));
  EXPECT_EQ(desktop.lastStatus()->title(), "The last dictation was changed; edit skipped");
  EXPECT_EQ(desktop.fieldText(), "Something else entirely");
  EXPECT_FALSE(desktop.controller->trackedSpan());  // not edited later by mistake
}

TEST_F(DictationEditTest, AChangeOfWordsNotDictatedIsTypedUnlessTextIsSelected) {
  desktop.say("hello world");
  // Nothing is selected and the dictation has no "moon", so the command is typed as ordinary
  // dictation after it.
  desktop.say("change moon to sun");
  EXPECT_EQ(desktop.fieldText(), "Hello world change moon to sun");

  // Selecting {0, 5}, that is "Hello", makes the command act on the selection instead, where
  // "moon" is not found.
  desktop.field->set("AXSelectedTextRange", platform::AXRange{0, 5});
  desktop.say("change moon to sun");
  EXPECT_EQ(desktop.lastStatus(), editFailed(EditError::notFound("moon")));
}

TEST_F(DictationEditTest, ACommandActsOnTextTheUserSelected) {
  desktop.field = desktop.makeField("one two three");
  desktop.focus(desktop.field);
  // {4, 3} is "two" in "one two three", so only the selected word is capitalised.
  desktop.field->set("AXSelectedTextRange", platform::AXRange{4, 3});
  desktop.say("capitalise that");
  EXPECT_EQ(desktop.fieldText(), "one Two three");
}

TEST_F(DictationEditTest, ARewriteReplacesTheLastDictationWithTheModelsReply) {
  rewriteWith("Hello, dear world.");
  desktop.say("hello world");
  // mark separates the rewrite's statuses from the dictation's. The last two must be rewriting
  // then edited, and the single request's prompt must carry the dictated text.
  const auto mark = desktop.statuses.size();
  desktop.say("rewrite that");
  EXPECT_EQ(desktop.fieldText(), "Hello, dear world.");
  const std::vector<AppStatus> statuses(desktop.statuses.begin() + static_cast<std::ptrdiff_t>(mark),
                                        desktop.statuses.end());
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[statuses.size() - 2], AppStatus::rewriting());
  EXPECT_EQ(statuses.back(), AppStatus::edited());
  const auto requests = desktop.languageModel->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].prompt.find("Hello world"), std::string::npos);
}

TEST_F(DictationEditTest, ARewriteReplyWithALineBreakIsFoldedInATerminal) {
  // Process 500 is launched with the Terminal's bundle identifier and the field belongs to it, so
  // the reply's line break is written as a space.
  desktop.accessibility.launchApplication(500, std::string("com.apple.Terminal"));
  desktop.field = desktop.makeField("", 500);
  desktop.focus(desktop.field);
  rewriteWith("first line\nsecond line");
  desktop.say("list files");
  desktop.say("rewrite that");
  EXPECT_EQ(desktop.lastStatus(), AppStatus::edited());
  EXPECT_EQ(desktop.fieldText(), "first line second line");
}

TEST_F(DictationEditTest, ARewriteWhileTheFocusMovedLeavesBothFieldsAlone) {
  rewriteWith("Something new.");
  desktop.say("hello world");
  // The recording is driven step by step instead of by say(). The test can then stop with the
  // rewrite requested and the model's work still queued, and move the focus before the model
  // answers.
  desktop.engineSays("rewrite that");
  desktop.press();
  desktop.speak(1.0);
  desktop.advance(1s);
  desktop.release();
  desktop.work.runNext();     // the transcription
  desktop.loop.runPending();  // its handling and the rewrite request; the model's work waits
  ASSERT_EQ(desktop.lastStatus(), AppStatus::rewriting());
  ASSERT_EQ(desktop.work.pending(), 1u);
  const auto other = desktop.makeField("elsewhere");
  desktop.focus(other);
  desktop.settle();
  // The rewrite finds its span gone with the focus: neither the original field nor the newly
  // focused one is written.
  EXPECT_EQ(desktop.lastStatus(), editFailed(EditError::spanLost()));
  EXPECT_EQ(desktop.fieldText(), "Hello world");
  EXPECT_EQ(DictationDesktop::text(*other), "elsewhere");
}

TEST_F(DictationEditTest, ARewriteWithTheLocalModelNotYetAdoptedReportsTheSetupsAvailability) {
  // A desktop of its own, since this test needs two local models installed and the local backend
  // chosen before it starts.
  DictationDesktop local;
  local.bundleWhisper("ggml-base.en.bin");
  local.install(dorvik::ModelCatalog::qwen35_2B());
  local.install(dorvik::ModelCatalog::gemma4E2B());
  local.setPreferences([](dorvik::Preferences& p) {
    p.rewriting = true;
    p.rewriteBackend = dorvik::RewriteBackendPreference::local;
    p.rewriteModel = "qwen3.5-2b";
  });
  local.startAndSettle();
  // Refreshing the rewrite setup and settling adopts the local model, which the assertion after
  // the dictation checks.
  local.controller->refreshRewriteSetup();
  local.settle();
  local.say("hello world");
  ASSERT_NE(local.controller->localRewrite(), nullptr);

  // Another model is chosen: the first is being unloaded when the rewrite is asked for.
  local.setPreferences([](dorvik::Preferences& p) { p.rewriteModel = "gemma-4-e2b-it"; });
  local.engineSays("rewrite that");
  local.press();
  local.speak(1.0);
  local.advance(1s);
  local.release();
  // runLast runs only the transcription, so the unload is still pending while the two loop passes
  // handle the transcription and the rewrite request.
  ASSERT_EQ(local.work.pending(), 2u);  // the unload, then the transcription
  local.work.runLast();
  local.loop.runPending();
  local.loop.runPending();
  // The rewrite fails as unavailable, carrying the setup's availability, and the field keeps the
  // dictation.
  EXPECT_EQ(local.lastStatus(), AppStatus::failed(FailureReason::rewriteFailed(
                                    dorvik::RewriteError::unavailable(dorvik::RewriteAvailability::available))));
  EXPECT_EQ(local.fieldText(), "Hello world");
}

}  // namespace
