#pragma once

#include <string>
#include <variant>

#include "DorvikCore/EditError.hpp"
#include "DorvikCore/RefusalReason.hpp"
#include "DorvikCore/RewriteError.hpp"

namespace dorvik {

// Why a dictation step failed, as the status item reports it.
class FailureReason {
 public:
  struct Refused {
    RefusalReason reason;
    bool operator==(const Refused&) const = default;
  };
  struct EditFailed {
    EditError error;
    bool operator==(const EditFailed&) const = default;
  };
  struct RewriteFailed {
    RewriteError error;
    bool operator==(const RewriteFailed&) const = default;
  };
  struct ModelCannotRun {
    std::string message;  // why, naming the part of the model that this build cannot run
    bool operator==(const ModelCannotRun&) const = default;
  };
  // The cases without payload share one struct.
  enum class Simple {
    microphonePermission,
    accessibilityPermission,
    modelMissing,
    modelFileChanged,
    hotkeyUnavailable,
    recordingFailed,
    noSpeech,
    transcriptionFailed,
  };

  using Value = std::variant<Refused, EditFailed, RewriteFailed, ModelCannotRun, Simple>;

  static FailureReason refused(RefusalReason reason) { return FailureReason(Refused{reason}); }
  static FailureReason editFailed(EditError error) { return FailureReason(EditFailed{std::move(error)}); }
  static FailureReason rewriteFailed(RewriteError error) { return FailureReason(RewriteFailed{std::move(error)}); }
  static FailureReason microphonePermission() { return FailureReason(Simple::microphonePermission); }
  static FailureReason accessibilityPermission() { return FailureReason(Simple::accessibilityPermission); }
  static FailureReason modelMissing() { return FailureReason(Simple::modelMissing); }
  static FailureReason modelFileChanged() { return FailureReason(Simple::modelFileChanged); }
  // An installed model that no backend of this build runs, and nothing else to dictate with.
  static FailureReason modelCannotRun(std::string message) { return FailureReason(ModelCannotRun{std::move(message)}); }
  static FailureReason hotkeyUnavailable() { return FailureReason(Simple::hotkeyUnavailable); }
  static FailureReason recordingFailed() { return FailureReason(Simple::recordingFailed); }
  static FailureReason noSpeech() { return FailureReason(Simple::noSpeech); }
  static FailureReason transcriptionFailed() { return FailureReason(Simple::transcriptionFailed); }

  const Value& value() const { return value_; }

  // One line, without a final full stop.
  std::string message() const;
  // A lasting condition (a missing permission, no usable engine, a model that cannot run here,
  // a changed model file, a refused hotkey) rather than one failed attempt; the resting status shows it.
  bool isResting() const;

  bool operator==(const FailureReason&) const = default;

 private:
  explicit FailureReason(Value value) : value_(std::move(value)) {}
  Value value_;
};

}  // namespace dorvik
