/*
 * Sizes a fresh streaming state from the configuration: cache and FIFO get their full capacity of
 * zeroed embedding and probability rows, with no valid rows yet.
 */
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Types.hpp"

#include <cstddef>

namespace quenvox::nemotron3 {

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& config)
    : spkcache(static_cast<std::size_t>(config.spkcacheLen) * config.preEncoderDims, 0.0f),
      spkcachePreds(static_cast<std::size_t>(config.spkcacheLen) * config.numSpeakers, 0.0f),
      fifo(static_cast<std::size_t>(config.fifoLen) * config.preEncoderDims, 0.0f),
      fifoPreds(static_cast<std::size_t>(config.fifoLen) * config.numSpeakers, 0.0f) {}

}  // namespace quenvox::nemotron3
