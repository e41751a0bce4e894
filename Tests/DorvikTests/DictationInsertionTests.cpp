// A finished recording to text in the focused field: transcription, the transcript pipeline,
// the history, and insertion by accessibility with a read-back or by pasting.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "DorvikTests/Desktop/DictationDesktop.hpp"

using dictationtest::DictationDesktop;
using dorvik::AppStatus;
using dorvik::FailureReason;
using dorvik::InsertionMethod;
using dorvik::RefusalReason;
using namespace std::chrono_literals;

namespace {

// Wraps a refusal reason in a failed status, so a test can compare the last reported status with a
// single value.
AppStatus refused(RefusalReason reason) { return AppStatus::failed(FailureReason::refused(reason)); }

class DictationInsertionTest : public ::testing::Test {
 protected:
  // Each test starts with a Whisper model bundled and the controller started and settled, so the
  // first dictation is transcribed by that engine.
  DictationInsertionTest() {
    desktop.bundleWhisper("ggml-base.en.bin");
    desktop.startAndSettle();
  }

  void say(const std::string& said) { desktop.say(said); }
  // The history holds each transcript as prepared, before it is capitalised or joined to the text
  // in the field.
  std::vector<std::string> history() const { return desktop.controller->history().items(); }

  DictationDesktop desktop;
};

// The prepared "hello world" is rendered with a capital when it goes into the empty field. The
// history keeps it unrendered, and no key events are posted because the accessibility write took.
TEST_F(DictationInsertionTest, DictationIsWrittenByAccessibilityAndKeptInTheHistory) {
  say("hello world");
  EXPECT_EQ(desktop.fieldText(), "Hello world");
  EXPECT_EQ(desktop.lastStatus(), AppStatus::inserted(InsertionMethod::accessibility));
  EXPECT_EQ(history(), std::vector<std::string>{"hello world"});
  EXPECT_TRUE(desktop.keys.posted().empty());
}

TEST_F(DictationInsertionTest, TheRenderedTextJoinsTheTextBeforeTheCaretAndIsTheSpanLaterEdited) {
  // The field starts with "Dear Ana," (9 characters), so the dictation continues that sentence: it
  // gets a leading space and keeps its lower case.
  desktop.field = desktop.makeField("Dear Ana,");
  desktop.focus(desktop.field);
  say("thanks for the notes");
  EXPECT_EQ(desktop.fieldText(), "Dear Ana, thanks for the notes");
  EXPECT_EQ(history(), std::vector<std::string>{"thanks for the notes"});  // as prepared, not as rendered
  // The span is the rendered text where it was written, which the next command edits.
  const auto& span = desktop.controller->trackedSpan();
  // ASSERT stops the test here, so the dereferences below never run on an empty span.
  ASSERT_TRUE(span);
  EXPECT_EQ(span->text, " thanks for the notes");
  // 9 is the length of "Dear Ana,", so the span starts right after the old text and includes the
  // leading space. Removing it with "scratch that" restores the field exactly.
  EXPECT_EQ(span->location, 9);
  EXPECT_EQ(span->method, InsertionMethod::accessibility);
  EXPECT_TRUE(span->dictated);
  say("scratch that");
  EXPECT_EQ(desktop.fieldText(), "Dear Ana,");
}

TEST_F(DictationInsertionTest, AFieldThatIgnoresTheWriteGetsTheTextByPasting) {
  // A field that ignores selected-text writes makes the accessibility write fail its read-back,
  // which forces the paste fallback.
  desktop.field->setIgnoresSelectedTextWrites(true);
  say("hello world");
  EXPECT_EQ(desktop.fieldText(), "Hello world");
  EXPECT_EQ(desktop.lastStatus(), AppStatus::inserted(InsertionMethod::paste));
  EXPECT_EQ(desktop.lastStatus()->title(), "Inserted by pasting");
  // Exactly one posted key event: the paste chord.
  EXPECT_EQ(desktop.keys.posted().size(), 1u);
}

TEST_F(DictationInsertionTest, AnEngineFailureIsReportedAndHidesThePanel) {
  // The script replaces what the engine in use returns. Throwing from it stands for a decoder
  // error that the controller must catch and report.
  desktop.fakeEngines.engines().back()->setScript([](std::span<const float>) -> std::string {
    throw std::runtime_error("decode failed");
  });
  desktop.dictate();
  EXPECT_EQ(desktop.lastStatus(), AppStatus::failed(FailureReason::transcriptionFailed()));
  EXPECT_EQ(desktop.lastStatus()->title(), "Transcription failed");
  EXPECT_FALSE(desktop.panel.isVisible());
  EXPECT_TRUE(history().empty());
}

TEST_F(DictationInsertionTest, AFillerAloneIsNoSpeech) {
  // The filler is removed during preparation, which leaves an empty transcript. That is reported
  // as no speech rather than inserted.
  say("um");
  EXPECT_EQ(desktop.lastStatus(), AppStatus::failed(FailureReason::noSpeech()));
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(desktop.fieldText(), "");
}

TEST_F(DictationInsertionTest, DictationIntoAPasswordFieldIsRefusedBeforeItEntersTheHistory) {
  desktop.field = desktop.makeField("");
  // The secure-text role marks a password field. The refusal comes before the history, so spoken
  // secrets are never kept.
  desktop.field->set("AXRole", std::string("AXSecureTextField"));
  desktop.focus(desktop.field);
  say("my secret words");
  EXPECT_EQ(desktop.lastStatus(), refused(RefusalReason::secureField));
  EXPECT_EQ(desktop.lastStatus()->title(), "Password field: nothing typed");
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(desktop.fieldText(), "");
}

TEST_F(DictationInsertionTest, ARewriteRequestWithRewritingOffIsDictated) {
  // The fixture never turns rewriting on, so a phrase that reads like a rewrite command is typed
  // as ordinary text.
  say("make that shorter");
  EXPECT_EQ(desktop.fieldText(), "Make that shorter");
  EXPECT_EQ(desktop.lastStatus(), AppStatus::inserted(InsertionMethod::accessibility));
}

TEST_F(DictationInsertionTest, AFocusMovedBeforeTheTranscriptArrivesIsRefusedButTheTextIsKept) {
  // The recording is driven by hand so that focus can move after the release but before settle()
  // delivers the transcript.
  desktop.engineSays("hello world");
  desktop.press();
  desktop.speak(1.0);
  desktop.advance(1s);
  desktop.release();
  const auto other = desktop.makeField("elsewhere");
  desktop.focus(other);
  desktop.settle();
  EXPECT_EQ(desktop.lastStatus(), refused(RefusalReason::focusChanged));
  // The field that took focus is untouched, yet the transcript still reaches the history and is
  // not lost.
  EXPECT_EQ(DictationDesktop::text(*other), "elsewhere");
  EXPECT_EQ(history(), std::vector<std::string>{"hello world"});
}

TEST_F(DictationInsertionTest, SecureKeyboardInputRefusesThePaste) {
  // Pasting is forced first, so secure keyboard input refuses that paste. Unlike a password field,
  // the text is still kept in the history.
  desktop.field->setIgnoresSelectedTextWrites(true);
  desktop.hotkeys.setSecureInputEnabled(true);
  say("hello world");
  EXPECT_EQ(desktop.lastStatus(), refused(RefusalReason::secureField));
  EXPECT_TRUE(desktop.keys.posted().empty());
  EXPECT_EQ(history(), std::vector<std::string>{"hello world"});
}

// A paste that typed nothing, because the paste chord could not be posted or the clipboard
// would not take the text, must not be reported as inserted, nor become the span that later
// commands edit; and it says what went wrong: only keys that could not be posted send the user
// to the accessibility permission.
struct BrokenPasteCase {
  std::string name;
  // Called with true to make the paste fail, and with false to restore it.
  void (*breakPaste)(DictationDesktop&, bool broken);
  AppStatus status;
  std::string message;
  // True when the failure status stays shown, that is, when it is not transient.
  bool resting;
};
// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const BrokenPasteCase& c, std::ostream* os) { *os << c.name; }

class BrokenPasteTest : public DictationInsertionTest, public ::testing::WithParamInterface<BrokenPasteCase> {};

TEST_P(BrokenPasteTest, APasteThatCannotBeMadeIsAFailureAndTracksNothing) {
  desktop.field->setIgnoresSelectedTextWrites(true);
  GetParam().breakPaste(desktop, true);
  say("hello world");
  EXPECT_EQ(desktop.lastStatus(), GetParam().status);
  EXPECT_EQ(desktop.lastStatus()->title(), GetParam().message);
  EXPECT_EQ(!desktop.lastStatus()->isTransient(), GetParam().resting);
  EXPECT_EQ(history(), std::vector<std::string>{"hello world"});  // nothing lost
  EXPECT_FALSE(desktop.controller->trackedSpan());

  // With the paste repaired, "scratch that" still fails with noSpan, which proves the failed paste
  // left no span to edit.
  GetParam().breakPaste(desktop, false);
  say("scratch that");
  EXPECT_EQ(desktop.lastStatus(), AppStatus::failed(FailureReason::editFailed(dorvik::EditError::noSpan())));
}

INSTANTIATE_TEST_SUITE_P(
    DictationInsertionTest, BrokenPasteTest,
    ::testing::Values(
        BrokenPasteCase{"pasteChordNotPosted", [](DictationDesktop& d, bool broken) { d.keys.setFails(broken); },
                        AppStatus::failed(FailureReason::accessibilityPermission()), "Accessibility access needed",
                        true},
        BrokenPasteCase{"clipboardRefusesTheText",
                        [](DictationDesktop& d, bool broken) { d.pasteboard.setWritesRefused(broken); },
                        refused(RefusalReason::clipboardUnavailable),
                        "Couldn't paste; the text is under Copy Last Transcript", false}),
    [](const auto& info) { return info.param.name; });

// Without live text the panel is never brought to the front.
TEST_F(DictationInsertionTest, TheLivePanelShowsThePreparedTextOnlyWhenItShowedLiveWords) {
  say("hello world");
  EXPECT_EQ(desktop.panel.timesOrderedFront(), 0);

  desktop.setPreferences([](dorvik::Preferences& p) { p.liveText = true; });
  desktop.engineSays("um hello world");  // live words are cleaned, not prepared
  desktop.press();
  desktop.speak(1.0);
  // Four ticks of 250 ms, each followed by settle(), give live decodes a second to run and show
  // their words.
  for (int i = 0; i < 4; ++i) {
    desktop.advance(250ms);
    desktop.settle();
  }
  desktop.release();
  desktop.settle();
  EXPECT_TRUE(desktop.panel.isVisible());
  EXPECT_EQ(desktop.panel.text(), "hello world");  // the prepared text
  // The panel stays up briefly after the prepared text appears, and is hidden again within 800 ms.
  desktop.advance(800ms);
  EXPECT_FALSE(desktop.panel.isVisible());
}

}  // namespace
