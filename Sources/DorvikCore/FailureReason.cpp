#include "DorvikCore/FailureReason.hpp"

namespace dorvik {

namespace {

const char* refusalMessage(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::noFocusedField: return "No text field focused; use Copy Last Transcript";
    case RefusalReason::secureField: return "Password field: nothing typed";
    case RefusalReason::unknownField: return "Couldn't read the field; the text is under Copy Last Transcript";
    case RefusalReason::notEditable: return "The focused item doesn't take text";
    case RefusalReason::focusChanged: return "Focus moved while you spoke; use Copy Last Transcript";
    case RefusalReason::clipboardUnavailable: return "Couldn't paste; the text is under Copy Last Transcript";
  }
  return "";
}

const char* simpleMessage(FailureReason::Simple reason) {
  using S = FailureReason::Simple;
  switch (reason) {
    case S::microphonePermission: return "Microphone access needed";
    case S::accessibilityPermission: return "Accessibility access needed";
    case S::modelMissing: return "No speech engine available; see Settings";
    case S::modelFileChanged: return "A speech model file changed; remove it in Settings and download it again";
    case S::hotkeyUnavailable: return "Hotkey is taken by another app";
    case S::recordingFailed: return "Couldn't start the microphone";
    case S::noSpeech: return "No speech heard";
    case S::transcriptionFailed: return "Transcription failed";
  }
  return "";
}

}  // namespace

std::string FailureReason::message() const {
  if (const auto* r = std::get_if<Refused>(&value_)) return refusalMessage(r->reason);
  if (const auto* e = std::get_if<EditFailed>(&value_)) return e->error.message();
  if (const auto* e = std::get_if<RewriteFailed>(&value_)) return e->error.message();
  if (const auto* m = std::get_if<ModelCannotRun>(&value_)) return m->message;
  return simpleMessage(std::get<Simple>(value_));
}

bool FailureReason::isResting() const {
  if (std::holds_alternative<ModelCannotRun>(value_)) return true;
  const auto* simple = std::get_if<Simple>(&value_);
  if (!simple) return false;
  switch (*simple) {
    case Simple::microphonePermission:
    case Simple::accessibilityPermission:
    case Simple::modelMissing:
    case Simple::modelFileChanged:
    case Simple::hotkeyUnavailable: return true;
    case Simple::recordingFailed:
    case Simple::noSpeech:
    case Simple::transcriptionFailed: return false;
  }
  return false;
}

}  // namespace dorvik
