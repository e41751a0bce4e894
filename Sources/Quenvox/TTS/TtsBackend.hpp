/*
 * Names the nine synthesis backends and holds each in a constant array, in declaration order, for
 * iteration.
 */
#pragma once

// The speech-synthesis families of the package.

#include <array>

namespace quenvox {

enum class TtsBackend { pocketTts, zoruviVov, styletts2, supertonic3, luxtts, neuTts, merriton, chatterbox, chatterboxNano };

// The size 9 must change with the enum whenever a backend is added.
inline constexpr std::array<TtsBackend, 9> allTtsBackends{
    TtsBackend::pocketTts, TtsBackend::zoruviVov,  TtsBackend::styletts2,  TtsBackend::supertonic3,   TtsBackend::luxtts,
    TtsBackend::neuTts,    TtsBackend::merriton,   TtsBackend::chatterbox, TtsBackend::chatterboxNano};

}  // namespace quenvox
