/*
 * Holds the last dictated span and a stack of its earlier texts for undo. The `plan…` methods
 * check that the span belongs to the given field and has a location, then produce a `SpanEdit`
 * replacing the span's whole range, or an `EditError`. Only `planRewrite` changes state, through
 * `reanchor`. The intended order is plan, then the controller's write, then `commit`, which pushes
 * or pops history or forgets the span. `recordInsertion` and `undoInsertion` both start over with
 * an empty history.
 */
#include "DorvikCore/SpanTracker.hpp"

#include "DorvikCore/SpanEditor.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace dorvik {

namespace UT = platform::UnicodeText;

void SpanTracker::recordInsertion(Span span) {
  span_ = std::move(span);
  // Undo texts belong to the previous span, so they must not carry over.
  history_.clear();
}

void SpanTracker::clear() {
  span_.reset();
  history_.clear();
}

bool SpanTracker::reanchor(const FieldIdentity& field, const std::optional<std::string>& currentValue) {
  if (!span_ || span_->field != field) return false;
  // A span without a location has nothing to verify against and is accepted as is. An unreadable
  // value fails but keeps the span.
  if (!span_->location) return true;
  if (!currentValue) return false;
  // Both as valid UTF-8, where a run of bytes matches exactly when the same run of UTF-16
  // units does.
  const std::string value = UT::sanitized(*currentValue);
  const std::string text = UT::sanitized(span_->text);
  const std::optional<std::size_t> at = UT::byteOffset(value, *span_->location);
  // The size check keeps `compare` within `value` when the stored location lies near its end.
  if (at && value.size() - *at >= text.size() && value.compare(*at, text.size(), text) == 0) return true;
  // Elsewhere, but only when it occurs exactly once (occurrences may overlap).
  const std::size_t first = text.empty() ? std::string::npos : value.find(text);
  // The second search starts one byte after the first hit, so overlapping hits count: "aa" in
  // "aaa" is found twice and the span is dropped.
  if (first == std::string::npos || value.find(text, first + 1) != std::string::npos) {
    clear();
    return false;
  }
  // The location is stored back in UTF-16 units, the unit `byteOffset` reads it in.
  span_->location = UT::utf16Offset(value, first);
  return true;
}

SpanEdit SpanTracker::edit(std::string replacement, SpanEdit::Kind kind) const {
  // Callers reach this only after checking that `span_` exists and has a location.
  return SpanEdit{span_->field, *span_->range(), std::move(replacement), kind};
}

SpanTracker::Plan SpanTracker::plan(const EditCommand& command, const FieldIdentity& field,
                                    const PhraseTables& languages) const {
  // Without a span, Undo reports nothing to undo rather than a missing span.
  if (!span_) return command.is<EditCommand::Undo>() ? EditError::nothingToUndo() : EditError::noSpan();
  if (span_->field != field) return EditError::spanLost();
  if (!span_->location) return EditError::unsupportedField();
  if (command.is<EditCommand::ScratchThat>()) return edit("", SpanEdit::Kind::undoInsertion);
  if (command.is<EditCommand::Undo>()) {
    // This restores the newest earlier text; committing it pops that entry.
    if (!history_.empty()) return edit(history_.back(), SpanEdit::Kind::undoEdit);
    // With no edits left, undo of a dictated span removes the insertion itself.
    if (span_->dictated) return edit("", SpanEdit::Kind::undoInsertion);
    return EditError::nothingToUndo();
  }
  SpanEditor::Result result = SpanEditor::apply(command, span_->text, languages);
  if (auto* error = std::get_if<EditError>(&result)) return std::move(*error);
  return edit(std::get<std::string>(std::move(result)), SpanEdit::Kind::change);
}

SpanTracker::Plan SpanTracker::planReplacement(std::string_view text, const FieldIdentity& field) const {
  if (!span_) return EditError::noSpan();
  if (span_->field != field) return EditError::spanLost();
  if (!span_->location) return EditError::unsupportedField();
  return edit(std::string(text), SpanEdit::Kind::change);
}

SpanTracker::Plan SpanTracker::planRewrite(std::string_view text, const Span& target, const FieldIdentity& field,
                                           const std::optional<std::string>& currentValue) {
  // The span must still equal the one captured when the rewrite was asked for; a newer insertion
  // or committed edit counts as lost.
  if (!span_ || !(*span_ == target) || field != target.field) return EditError::spanLost();
  // This may move the span's location or forget the span entirely.
  if (!reanchor(field, currentValue)) return EditError::spanLost();
  return planReplacement(text, field);
}

void SpanTracker::commit(const SpanEdit& edit) {
  // Edits for another field, or arriving after the span was forgotten, are ignored.
  if (!span_ || edit.field != span_->field) return;
  switch (edit.kind) {
    case SpanEdit::Kind::change:
      // The old text is moved into history before being overwritten, so history grows by one per
      // committed change.
      history_.push_back(std::move(span_->text));
      span_->text = edit.replacement;
      break;
    case SpanEdit::Kind::undoEdit:
      if (!history_.empty()) history_.pop_back();
      span_->text = edit.replacement;
      break;
    case SpanEdit::Kind::undoInsertion:
      clear();
      break;
  }
}

}  // namespace dorvik
