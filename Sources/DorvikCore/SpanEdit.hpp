#pragma once

#include <functional>
#include <string>

#include "DorvikCore/FieldIdentity.hpp"
#include "DorvikCore/TextRange.hpp"

namespace dorvik {

// A planned edit of a field: replace `range` (always the whole tracked span) by `replacement`.
struct SpanEdit {
  // What committing the edit does to the span tracker.
  enum class Kind {
    change,         // the old text goes on the undo history, the span takes the new text
    undoEdit,       // the newest history entry is removed, the span takes the new text
    undoInsertion,  // the span and its history are forgotten
  };

  FieldIdentity field;
  TextRange range;
  std::string replacement;
  Kind kind = Kind::change;

  bool operator==(const SpanEdit& other) const;
};

}  // namespace dorvik
