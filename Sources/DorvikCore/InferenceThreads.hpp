#pragma once

#include <algorithm>

namespace dorvik::InferenceThreads {

// The CPU threads a local model (Whisper decoding, llama generation) runs on: every active
// processor but two, which stay free for the audio thread and the user interface; at least
// 1, and at most 8, beyond which these models gain nothing.
constexpr int count(int activeProcessors) { return std::clamp(activeProcessors - 2, 1, 8); }

}  // namespace dorvik::InferenceThreads
