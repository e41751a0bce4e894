#pragma once

namespace quenvox {

// How the speaker database combines speakers a caller supplies with those it knows: empty it
// first, merge into the known speaker of the same id, replace it, or keep it.
enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

}  // namespace quenvox
