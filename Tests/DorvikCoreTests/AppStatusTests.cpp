/*
 * Checks the user-facing text of AppStatus and FailureReason against fixed tables: each status's
 * title, symbol name and transience, and each failure's message and whether it is resting. Every
 * table row goes through the same assertions, and a failure is labelled with the expected title or
 * message. One test pins how the two types relate: a failed status is transient exactly when its
 * reason is not resting. The last test checks that equality looks at both the case and everything
 * it carries.
 */
#include <gtest/gtest.h>

#include "DorvikCore/AppStatus.hpp"

using namespace dorvik;

namespace {

using F = FailureReason;

// The three failure rows have the same text as the matching reason's message in the next test.
// Among the failures here, hotkeyUnavailable is the only one that is not transient; noSpeech and
// an edit failure clear on their own. The two insertion methods share a symbol but differ in
// title, so the symbol and the title are checked separately.
TEST(AppStatus, TitlesSymbolsAndTransience) {
  const struct {
    AppStatus status;
    const char* title;
    const char* symbol;
    bool transient;
  } cases[] = {
      {AppStatus::idle(), "Ready", "mic", false},
      {AppStatus::loadingModel(), "Loading speech model\u2026", "hourglass", false},
      {AppStatus::listening(), "Listening\u2026", "mic.fill", false},
      {AppStatus::listeningHandsFree(), "Listening hands-free\u2026 press the hotkey to finish, Esc to cancel",
       "mic.circle.fill", false},
      {AppStatus::transcribing(), "Transcribing\u2026", "waveform", false},
      {AppStatus::rewriting(), "Rewriting\u2026", "wand.and.stars", false},
      {AppStatus::edited(), "Edit applied", "pencil.circle", true},
      {AppStatus::inserted(InsertionMethod::accessibility), "Inserted", "checkmark.circle", true},
      {AppStatus::inserted(InsertionMethod::paste), "Inserted by pasting", "checkmark.circle", true},
      {AppStatus::failed(F::hotkeyUnavailable()), "Hotkey is taken by another app", "exclamationmark.triangle",
       false},
      {AppStatus::failed(F::noSpeech()), "No speech heard", "exclamationmark.triangle", true},
      {AppStatus::failed(F::editFailed(EditError::notFound("teh"))),
       "Couldn't find \u201Cteh\u201D in the last dictation", "exclamationmark.triangle", true},
  };
  // The symbol and transience checks print the title so a failing row can be found; the title
  // check needs no label because its own values show.
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.title(), c.title);
    EXPECT_EQ(c.status.symbolName(), c.symbol) << c.title;
    EXPECT_EQ(c.status.isTransient(), c.transient) << c.title;
  }
}

// The resting reasons are the permission, model and hotkey failures; no refusal, edit or rewrite
// failure is resting, and neither are recording, no-speech or transcription failures. A notFound
// word is placed between quote marks as given. An empty word still gets both marks, and a word
// that holds a quote mark is not escaped. modelCannotRun shows the text it was built with as its
// message.
TEST(FailureReason, MessagesAndRestingReasons) {
  const struct {
    FailureReason reason;
    const char* message;
    bool resting;
  } cases[] = {
      {F::refused(RefusalReason::noFocusedField), "No text field focused; use Copy Last Transcript", false},
      {F::refused(RefusalReason::secureField), "Password field: nothing typed", false},
      {F::refused(RefusalReason::unknownField), "Couldn't read the field; the text is under Copy Last Transcript",
       false},
      {F::refused(RefusalReason::notEditable), "The focused item doesn't take text", false},
      {F::refused(RefusalReason::focusChanged), "Focus moved while you spoke; use Copy Last Transcript", false},
      {F::refused(RefusalReason::clipboardUnavailable), "Couldn't paste; the text is under Copy Last Transcript",
       false},
      {F::editFailed(EditError::notFound("")), "Couldn't find \u201C\u201D in the last dictation", false},
      {F::editFailed(EditError::notFound(" a\u201D ")), "Couldn't find \u201C a\u201D \u201D in the last dictation",
       false},
      {F::editFailed(EditError::noSpan()), "Nothing dictated yet to edit", false},
      {F::editFailed(EditError::unsupportedField()), "This field can't be edited by voice", false},
      {F::editFailed(EditError::notPasted()), "Couldn't paste the change; the text is unchanged", false},
      {F::rewriteFailed(RewriteError::unavailable(RewriteAvailability::available)),
       "Rewriting isn't available on this Mac", false},
      {F::rewriteFailed(RewriteError::inputTooLong()), "Too much text to rewrite at once", false},
      {F::microphonePermission(), "Microphone access needed", true},
      {F::accessibilityPermission(), "Accessibility access needed", true},
      {F::modelMissing(), "No speech engine available; see Settings", true},
      {F::modelFileChanged(), "A speech model file changed; remove it in Settings and download it again", true},
      {F::hotkeyUnavailable(), "Hotkey is taken by another app", true},
      {F::modelCannotRun("No backend here runs the Parakeet bundle Decoder.mlmodelc"),
       "No backend here runs the Parakeet bundle Decoder.mlmodelc", true},
      {F::recordingFailed(), "Couldn't start the microphone", false},
      {F::noSpeech(), "No speech heard", false},
      {F::transcriptionFailed(), "Transcription failed", false},
  };
  // The third check holds for every reason in the table: wrapping it in AppStatus::failed gives a
  // transient status exactly when the reason is not resting.
  for (const auto& c : cases) {
    EXPECT_EQ(c.reason.message(), c.message);
    EXPECT_EQ(c.reason.isResting(), c.resting) << c.message;
    EXPECT_EQ(AppStatus::failed(c.reason).isTransient(), !c.resting) << c.message;
  }
}

// Two values of the same case differ when what they carry differs, at every level of nesting: the
// word inside notFound inside editFailed, the insertion method, and the reason inside failed.
// listening and listeningHandsFree also compare unequal.
TEST(AppStatus, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(F::editFailed(EditError::notFound("a")), F::editFailed(EditError::notFound("a")));
  EXPECT_NE(F::editFailed(EditError::notFound("a")), F::editFailed(EditError::notFound("b")));
  EXPECT_NE(F::rewriteFailed(RewriteError::emptyReply()), F::rewriteFailed(RewriteError::modelFailed()));
  EXPECT_NE(F::refused(RefusalReason::secureField), F::refused(RefusalReason::notEditable));
  EXPECT_NE(F::modelMissing(), F::modelFileChanged());
  EXPECT_NE(AppStatus::inserted(InsertionMethod::paste), AppStatus::inserted(InsertionMethod::accessibility));
  EXPECT_NE(AppStatus::failed(F::noSpeech()), AppStatus::failed(F::transcriptionFailed()));
  EXPECT_EQ(AppStatus::failed(F::noSpeech()), AppStatus::failed(F::noSpeech()));
  EXPECT_NE(AppStatus::listening(), AppStatus::listeningHandsFree());
}

}  // namespace
