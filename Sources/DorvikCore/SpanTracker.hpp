#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DorvikCore/CommandPhrasebook.hpp"
#include "DorvikCore/EditCommand.hpp"
#include "DorvikCore/EditError.hpp"
#include "DorvikCore/FieldIdentity.hpp"
#include "DorvikCore/Span.hpp"
#include "DorvikCore/SpanEdit.hpp"

namespace dorvik {

// The last dictated span, which voice commands edit, with the undo history of its earlier
// texts. Plans replace the whole span; the controller writes a plan and, once the write
// succeeded, commits it here. A plain value, used on the main thread.
class SpanTracker {
 public:
  using Plan = std::variant<SpanEdit, EditError>;

  const std::optional<Span>& span() const { return span_; }

  // Tracks a new span with an empty history.
  void recordInsertion(Span span);
  void clear();

  // Re-finds the span in the field's current text (absent when it cannot be read): true when
  // it is still where it was or occurs exactly once (it then moves there); when it occurs
  // nowhere or more than once the span is forgotten.
  bool reanchor(const FieldIdentity& field, const std::optional<std::string>& currentValue);

  Plan plan(const EditCommand& command, const FieldIdentity& field, const PhraseTables& languages) const;
  Plan planReplacement(std::string_view text, const FieldIdentity& field) const;
  // For a rewrite of `target`, the span captured when the rewrite was asked for.
  Plan planRewrite(std::string_view text, const Span& target, const FieldIdentity& field,
                   const std::optional<std::string>& currentValue);

  void commit(const SpanEdit& edit);

  bool operator==(const SpanTracker&) const = default;

 private:
  SpanEdit edit(std::string replacement, SpanEdit::Kind kind) const;

  std::optional<Span> span_;
  std::vector<std::string> history_;  // texts before each committed change, oldest first
};

}  // namespace dorvik
