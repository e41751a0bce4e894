#pragma once

namespace dorvik {

// Why a transcript was not inserted into the focused field.
enum class RefusalReason { noFocusedField, secureField, unknownField, notEditable, focusChanged };

}  // namespace dorvik
