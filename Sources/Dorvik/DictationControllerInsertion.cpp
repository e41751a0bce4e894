// A finished recording to text in the target field: transcription away from the main loop, the
// transcript pipeline, the history, and insertion by accessibility with a read-back or by
// pasting.

#include "Dorvik/DictationController.hpp"
#include "DorvikCore/AppCategory.hpp"
#include "DorvikCore/InsertionPlanner.hpp"
#include "DorvikCore/TextNormaliser.hpp"
#include "Platform/Accessibility/AXAttribute.hpp"

namespace dorvik {

// The engine pointer, samples and vocabulary hints are captured when the call is made, so the
// background decode keeps its engine even if a reload replaces `engine_` before it returns.
void DictationController::transcribe(std::vector<float> samples) {
  // A result always comes back, even when another recording has started meanwhile.
  inBackground(
      [engine = engine_, samples = std::move(samples), hints = store_.vocabulary().hints()]() -> Transcript {
        // Any exception from the engine becomes an empty transcript, which `handle` reports as a
        // failed transcription.
        try {
          return engine->transcribe(samples, hints);
        } catch (...) {
          return std::nullopt;
        }
      },
      [start = recordingStart_](DictationController& self, const Transcript& transcript) {
        // `start` is the recording start captured when transcribe was called, so a newer recording
        // cannot change which field this result was meant for.
        self.handle(transcript, start);
      });
}

void DictationController::handle(const Transcript& transcript, const RecordingStart& start) {
  // Each early failure here also hides the live-text panel, which `finish` left up for the final
  // text.
  if (!transcript) {
    report(AppStatus::failed(FailureReason::transcriptionFailed()));
    return livePanel_.hide();
  }
  // The pipeline is built from the preferences, vocabulary and engine language current when the
  // result arrives, not when recording began.
  const TranscriptPipeline pipeline(store_.preferences(), store_.vocabulary(), engineLanguage_);
  const auto prepared = pipeline.prepare(*transcript);
  if (!prepared) {
    report(AppStatus::failed(FailureReason::noSpeech()));
    return livePanel_.hide();
  }
  // Rewriting needs both the preference and a configured backend.
  const bool rewriting = store_.preferences().rewriting && store_.rewriteSetup().backend.has_value();
  Utterance utterance = pipeline.utterance(*prepared, rewriting);

  // Dictation meant for a password field is refused before it can enter the history.
  std::optional<InsertionDecision> decision;
  // Only dictation gets an insertion decision; a command passes an empty decision to
  // `shouldRecord`.
  if (utterance.dictation()) decision = InsertionPlanner::decide(axField_.probe(axField_.focusedElement()), start);
  if (!TranscriptHistory::shouldRecord(utterance, decision)) {
    report(AppStatus::failed(FailureReason::refused(RefusalReason::secureField)));
    return livePanel_.hide();
  }
  // The prepared text enters the history whether it turns out to be dictation or a command.
  history_.add(*prepared);
  // The final text is shown only if live text displayed something during the recording.
  if (!live_.display().empty()) {
    live_.finish(*prepared);
    livePanel_.showFinal(*prepared);
  }

  // `said` carries the whole prepared transcript so that `edit` can dictate it instead when a
  // command has nothing to act on.
  onMain([utterance = std::move(utterance), said = *prepared, pipeline, start](DictationController& self) {
    if (const auto* text = utterance.dictation()) return self.insert(*text, pipeline, start);
    const EditCommand& command = *utterance.command();
    if (const auto* rewrite = command.as<EditCommand::Rewrite>()) return self.rewrite(rewrite->request);
    self.edit(command, said, pipeline, start);
  });
}

void DictationController::insert(const std::string& text, const TranscriptPipeline& pipeline,
                                 const RecordingStart& start) {
  const auto element = axField_.focusedElement();
  const FieldProbe probe = axField_.probe(element);
  std::optional<std::string> before;
  // Text before the caret is read only when both the selection and the field value are known, and
  // `render` uses it to fit the new text to what precedes it.
  if (probe.selectedRange && probe.value) {
    before = TextNormaliser::text(probe.selectedRange->location, *probe.value, beforeCaretLimit);
  }
  const std::string rendered = pipeline.render(text, AppCategory::of(probe.bundleID), probe.bundleID, before);

  // A refusal ends here: nothing is written or pasted.
  const InsertionDecision decision = InsertionPlanner::decide(probe, start);
  if (const auto* refuse = decision.as<InsertionDecision::Refuse>()) {
    return report(AppStatus::failed(FailureReason::refused(refuse->reason)));
  }
  if (decision.is<InsertionDecision::Accessibility>() && element && probe.field) {
    const bool written = element->setAttributeValue(platform::AXAttribute::selectedText,
                                                    platform::AXValue(rendered)) == platform::AXError::success;
    // Some applications accept the write and ignore it: only a value that shows the text counts.
    if (written && InsertionPlanner::insertionTookEffect(
                       probe.value, AXField::string(*element, platform::AXAttribute::value), rendered)) {
      // With no known selection the span has no location.
      const std::optional<std::int64_t> location =
          probe.selectedRange ? std::optional(probe.selectedRange->location) : std::nullopt;
      tracker_.recordInsertion(Span{*probe.field, location, rendered, InsertionMethod::accessibility, true});
      return report(AppStatus::inserted(InsertionMethod::accessibility));
    }
  }
  // Reached when accessibility was not chosen, the write was rejected, or the read-back did not
  // show the text.
  paste(rendered, probe);
}

void DictationController::paste(const std::string& text, const FieldProbe& probe) {
  // The paster needs the field identity, so without one nothing is pasted.
  if (!probe.field) return report(AppStatus::failed(FailureReason::refused(RefusalReason::noFocusedField)));
  const std::optional<std::int64_t> location =
      probe.selectedRange ? std::optional(probe.selectedRange->location) : std::nullopt;
  // The span is recorded only once the paste is confirmed, and the weak pointer means nothing
  // happens if the controller is gone by then.
  paster_.paste(text, *probe.field,
                [weak = weak_from_this(), span = Span{*probe.field, location, text, InsertionMethod::paste, true}](
                    Paster::Outcome outcome) {
                  const auto self = weak.lock();
                  if (!self) return;
                  if (const auto failure = pasteFailure(outcome)) return self->report(*failure);
                  self->tracker_.recordInsertion(span);
                  self->report(AppStatus::inserted(InsertionMethod::paste));
                });
}

std::optional<AppStatus> DictationController::pasteFailure(Paster::Outcome outcome) {
  switch (outcome) {
    case Paster::Outcome::pasted: return std::nullopt;
    case Paster::Outcome::secureInput: return AppStatus::failed(FailureReason::refused(RefusalReason::secureField));
    case Paster::Outcome::focusChanged: return AppStatus::failed(FailureReason::refused(RefusalReason::focusChanged));
    case Paster::Outcome::clipboardUnavailable:
      return AppStatus::failed(FailureReason::refused(RefusalReason::clipboardUnavailable));
    case Paster::Outcome::failed:
      // The paste chord could not be posted: posting keys is what the accessibility permission
      // governs. The transcript stays in the history.
      return AppStatus::failed(FailureReason::accessibilityPermission());
  }
  // Covers an outcome value outside the listed cases.
  return AppStatus::failed(FailureReason::accessibilityPermission());
}

}  // namespace dorvik
