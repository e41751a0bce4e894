#pragma once

// The precision of the PocketTTS flow language-model weights. Kept beside the model-name
// tables that choose files by it; the synthesizer includes it from here.

namespace quenvox {

enum class PocketTtsPrecision { fp16, int8 };

}  // namespace quenvox
