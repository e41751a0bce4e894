/*
 * Derives the status item's menu line, icon name and transience from the status variant. Cases
 * without payload look up a fixed title and symbol pair, and an insertion reports the method it
 * used. A failure takes its text from its reason and is transient unless that reason is resting.
 */
#include "DorvikCore/AppStatus.hpp"

namespace dorvik {

namespace {

struct SimpleText {
  const char* title;
  const char* symbol;
};

SimpleText text(AppStatus::Simple status) {
  using S = AppStatus::Simple;
  switch (status) {
    case S::idle: return {"Ready", "mic"};
    case S::loadingModel: return {"Loading speech model\u2026", "hourglass"};
    case S::listening: return {"Listening\u2026", "mic.fill"};
    case S::listeningHandsFree:
      return {"Listening hands-free\u2026 press the hotkey to finish, Esc to cancel", "mic.circle.fill"};
    case S::transcribing: return {"Transcribing\u2026", "waveform"};
    case S::rewriting: return {"Rewriting\u2026", "wand.and.stars"};
    case S::edited: return {"Edit applied", "pencil.circle"};
  }
  // An unlisted value yields empty title and symbol.
  return {"", ""};
}

}  // namespace

std::string AppStatus::title() const {
  if (const auto* s = std::get_if<Simple>(&value_)) return text(*s).title;
  if (const auto* i = std::get_if<Inserted>(&value_)) {
    // Any method other than accessibility reads as pasting.
    return i->method == InsertionMethod::accessibility ? "Inserted" : "Inserted by pasting";
  }
  // After the two checks only `Failed` remains, so this access cannot throw.
  return std::get<Failed>(value_).reason.message();
}

std::string AppStatus::symbolName() const {
  if (const auto* s = std::get_if<Simple>(&value_)) return text(*s).symbol;
  if (std::holds_alternative<Inserted>(value_)) return "checkmark.circle";
  return "exclamationmark.triangle";
}

bool AppStatus::isTransient() const {
  // Among the cases without payload only `edited` is transient.
  if (const auto* s = std::get_if<Simple>(&value_)) return *s == Simple::edited;
  if (std::holds_alternative<Inserted>(value_)) return true;
  return !std::get<Failed>(value_).reason.isResting();
}

}  // namespace dorvik
