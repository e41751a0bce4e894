#pragma once

namespace dorvik {

// Why a transcript was not inserted into the focused field. `clipboardUnavailable`: a paste
// could not put the text on the clipboard (another application kept it), so nothing was pasted.
enum class RefusalReason { noFocusedField, secureField, unknownField, notEditable, focusChanged, clipboardUnavailable };

}  // namespace dorvik
