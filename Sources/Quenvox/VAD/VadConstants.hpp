#pragma once

// The frame-level voice-activity model in one table: audio geometry, recurrent-state sizes,
// feature names and the keys of the pooled input arrays. The bundle's file name lives in the
// catalogue (ModelNames::VAD).

#include <array>
#include <cstdint>
#include <string_view>

namespace quenvox::VadConstants {

inline constexpr int sampleRate = 16000;
// One model window: 4096 samples, 256 ms.
inline constexpr std::int64_t chunkSize = 4096;
// Samples of the previous window prepended to the next one.
inline constexpr std::int64_t contextLength = 64;
// [1, 4160]: the context, then the window.
inline constexpr std::int64_t modelInputLength = contextLength + chunkSize;
// Hidden and cell state, 128 values each.
inline constexpr std::int64_t stateSize = 128;

// Inputs: [1, 4160], [1, 128], [1, 128], all 32-bit float.
inline constexpr std::string_view audioInput = "audio_input";
inline constexpr std::string_view hiddenStateInput = "hidden_state";
inline constexpr std::string_view cellStateInput = "cell_state";

// Outputs, found by exact name, else by the first name containing the candidate (any case):
// the probability is the first element of the first, the states the first 128 of the others.
inline constexpr std::string_view probabilityOutput = "vad_output";
inline constexpr std::string_view hiddenStateOutput = "new_hidden_state";
inline constexpr std::string_view cellStateOutput = "new_cell_state";

// Keys of the manager's reused input arrays.
inline constexpr std::string_view audioInputKey = "vad_audio_input";
inline constexpr std::string_view hiddenStateKey = "vad_hidden_state";
inline constexpr std::string_view cellStateKey = "vad_cell_state";

}  // namespace quenvox::VadConstants
