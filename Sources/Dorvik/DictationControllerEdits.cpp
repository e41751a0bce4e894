// Spoken edit and rewrite commands on the last dictated span (or on the user's selection),
// written into the field by accessibility, by selecting and pasting, or with the Delete key.

#include "Dorvik/DictationController.hpp"
#include "DorvikCore/CommandPhrasebook.hpp"
#include "DorvikCore/DictationFormatter.hpp"
#include "DorvikCore/EditFallback.hpp"
#include "DorvikCore/Rewriter.hpp"
#include "DorvikCore/SelectionTarget.hpp"
#include "DorvikRewrite/AppleRewriteModel.hpp"

namespace dorvik {

namespace {

AppStatus refused(RefusalReason reason) { return AppStatus::failed(FailureReason::refused(reason)); }

AppStatus editFailed(EditError error) { return AppStatus::failed(FailureReason::editFailed(std::move(error))); }

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

void DictationController::edit(const EditCommand& command, const std::string& said,
                               const TranscriptPipeline& pipeline, const RecordingStart& start) {
  const auto element = axField_.focusedElement();
  if (!element) return report(refused(RefusalReason::noFocusedField));
  const FieldProbe probe = axField_.probe(element);
  if (!probe.field) return report(refused(RefusalReason::noFocusedField));
  if (!target(command, probe, *probe.field)) return;

  SpanTracker::Plan plan = tracker_.plan(command, *probe.field, CommandPhrasebook::active(engineLanguage_));
  if (auto* planned = std::get_if<SpanEdit>(&plan)) return write(std::move(*planned), *element, probe);
  const EditError& error = std::get<EditError>(plan);
  const bool selectionActive = probe.selectedRange && probe.selectedRange->length > 0;
  // "change ... to ..." with nothing it could change is more likely text than a command.
  if (EditFallback::dictatesInstead(command, error, tracker_.span(), selectionActive)) {
    return insert(said, pipeline, start);
  }
  report(editFailed(error));
}

bool DictationController::target(const EditCommand& command, const FieldProbe& probe, const FieldIdentity& field) {
  if (const auto selection = SelectionTarget::span(probe);
      selection && SelectionTarget::shouldAdopt(*selection, command, tracker_.span())) {
    tracker_.recordInsertion(*selection);
    return true;
  }
  // Without a span in this field the planner reports what is missing.
  if (!tracker_.span() || tracker_.span()->field != field) return true;
  if (tracker_.reanchor(field, probe.value)) return true;
  report(editFailed(EditError::spanLost()));
  return false;
}

void DictationController::write(SpanEdit edit, platform::AXElement& element, const FieldProbe& probe) {
  edit.replacement = DictationFormatter::terminalSafe(edit.replacement, probe.bundleID);
  const auto& span = tracker_.span();
  if (!span || !span->location || !probe.selectedRangeSettable) return report(editFailed(EditError::unsupportedField()));

  if (span->method == InsertionMethod::paste || !probe.selectedTextSettable) {
    if (!AXField::selectConfirmed(edit.range, element)) return report(editFailed(EditError::unsupportedField()));
    if (!edit.replacement.empty()) {
      const FieldIdentity field = edit.field;
      const std::string replacement = edit.replacement;
      return paster_.paste(replacement, field, [weak = weak_from_this(), edit = std::move(edit)](Paster::Outcome outcome) {
        const auto self = weak.lock();
        if (!self) return;
        // Copy Last Transcript holds the spoken command here, not the change: the refusal
        // that points a dictation there would have the user paste their command.
        if (outcome == Paster::Outcome::clipboardUnavailable) return self->report(editFailed(EditError::notPasted()));
        if (const auto failure = pasteFailure(outcome)) return self->report(*failure);
        self->tracker_.commit(edit);
        self->report(AppStatus::edited());
      });
    }
    // A deletion: the selection made above goes with the Delete key.
    if (edit.range.length > 0) {
      if (services_.hotkeys.isSecureInputEnabled()) {
        return report(refused(RefusalReason::secureField));
      }
      // An unsent key deleted nothing: the span stays as it is.
      if (!paster_.postKeyToSystem(deleteKey, 0)) {
        return report(AppStatus::failed(FailureReason::accessibilityPermission()));
      }
    }
    tracker_.commit(edit);
    return report(AppStatus::edited());
  }

  if (!AXField::replace(edit.range, edit.replacement, element)) return report(editFailed(EditError::unsupportedField()));
  tracker_.commit(edit);
  report(AppStatus::edited());
}

void DictationController::rewrite(const std::string& request) {
  const auto element = axField_.focusedElement();
  if (!element) return report(refused(RefusalReason::noFocusedField));
  const FieldProbe probe = axField_.probe(element);
  if (!probe.field) return report(refused(RefusalReason::noFocusedField));
  if (!target(EditCommand::rewrite(request), probe, *probe.field)) return;

  const auto& span = tracker_.span();
  if (!span || span->field != *probe.field || isBlank(span->text)) return report(editFailed(EditError::noSpan()));
  const auto model = rewriteModel();
  if (!model) {
    return report(AppStatus::failed(
        FailureReason::rewriteFailed(RewriteError::unavailable(store_.rewriteSetup().availability))));
  }
  report(AppStatus::rewriting());
  inBackground([model, text = span->text, request] { return Rewriter(model).rewrite(text, request); },
               [span = *span, field = *probe.field](DictationController& self,
                                                    const platform::Result<std::string, RewriteError>& result) {
                 self.applyRewrite(result, span, field);
               });
}

void DictationController::applyRewrite(const platform::Result<std::string, RewriteError>& result, const Span& span,
                                       const FieldIdentity& field) {
  if (!result) return report(AppStatus::failed(FailureReason::rewriteFailed(result.error())));
  // The user may have moved on while the model worked: the reply goes only into the same field.
  const auto element = axField_.focusedElement();
  const FieldProbe probe = axField_.probe(element);
  if (!element || !probe.field || *probe.field != field) return report(editFailed(EditError::spanLost()));
  SpanTracker::Plan plan = tracker_.planRewrite(result.value(), span, field, probe.value);
  auto* planned = std::get_if<SpanEdit>(&plan);
  if (!planned) return report(editFailed(EditError::spanLost()));
  write(std::move(*planned), *element, probe);
}

std::shared_ptr<RewriteModel> DictationController::rewriteModel() const {
  const auto& backend = store_.rewriteSetup().backend;
  if (!backend) return nullptr;
  if (backend->is<RewriteBackend::Apple>()) return std::make_shared<AppleRewriteModel>(services_.languageModel);
  return localRewrite_;
}

}  // namespace dorvik
