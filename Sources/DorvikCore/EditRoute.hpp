#pragma once

namespace dorvik {

// How an earlier span can be replaced in its field.
enum class EditRoute {
  accessibility,    // select the span's range and set the selected text
  selectThenPaste,  // select the span's range, then paste over it
  unsupported,
};

}  // namespace dorvik
