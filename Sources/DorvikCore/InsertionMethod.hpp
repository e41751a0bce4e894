#pragma once

namespace dorvik {

// How text reached a field: the field's selected text was set through accessibility, or the
// text was put on the pasteboard and pasted.
enum class InsertionMethod { accessibility, paste };

}  // namespace dorvik
