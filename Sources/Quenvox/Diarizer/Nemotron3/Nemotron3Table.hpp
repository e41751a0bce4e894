#pragma once

// The Nemotron 3 network's feature names and the constants its inputs use.

#include <cstdint>
#include <string_view>

namespace quenvox::nemotron3::Nemotron3Table {

inline constexpr std::string_view chunk = "chunk";
inline constexpr std::string_view chunkLengths = "chunk_lengths";
inline constexpr std::string_view spkcache = "spkcache";
inline constexpr std::string_view spkcacheLengths = "spkcache_lengths";
inline constexpr std::string_view fifo = "fifo";
inline constexpr std::string_view fifoLengths = "fifo_lengths";
inline constexpr std::string_view packed = "packed";
inline constexpr std::string_view attnBias = "attn_bias";
inline constexpr std::string_view outputMask = "output_mask";
inline constexpr std::string_view speakerPreds = "speaker_preds";
inline constexpr std::string_view speakerPreds10ms = "speaker_preds_10ms";
inline constexpr std::string_view chunkPreEncodeEmbs = "chunk_pre_encode_embs";

// Attention bias of the packed rows past the valid ones.
inline constexpr float maskedBias = -30000.0f;
// Exact size of the split graph's projection file: 1024 x 512 float32.
inline constexpr std::uintmax_t projectionFileBytes = 2097152;
// The most bytes the weights-version marker may hold; a larger one reads as no marker. It
// records one generation name ("ga-2026-09-23").
inline constexpr std::uintmax_t weightsVersionFileMaxBytes = 4096;

}  // namespace quenvox::nemotron3::Nemotron3Table
