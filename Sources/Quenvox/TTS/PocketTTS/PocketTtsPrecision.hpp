#pragma once

// The precision of the PocketTTS flow language-model weights. Header-only: the model-name
// tables read it without linking the synthesizer.

namespace quenvox {

enum class PocketTtsPrecision { fp16, int8 };

}  // namespace quenvox
