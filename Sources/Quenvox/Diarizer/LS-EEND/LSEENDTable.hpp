#pragma once

// The LS-EEND network's feature names and the metadata entry that describes it.

#include <array>
#include <string_view>

namespace quenvox::LSEENDTable {

inline constexpr std::string_view configMetadataKey = "config";
inline constexpr std::string_view features = "features";      // [1, melFrames, nMels]
inline constexpr std::string_view validMask = "valid_mask";   // [chunkSize]: 0 warm-up, 1 valid
inline constexpr std::string_view probs = "probs";            // [1, chunkSize, maxSpeakers]
inline constexpr std::string_view encKv = "enc_kv";
inline constexpr std::string_view encScale = "enc_scale";
inline constexpr std::string_view encConvCache = "enc_conv_cache";
inline constexpr std::string_view cnnWindow = "cnn_window";
inline constexpr std::string_view decKv = "dec_kv";
inline constexpr std::string_view decScale = "dec_scale";
// A state output is its input's name with this appended.
inline constexpr std::string_view stateOutputSuffix = "_new";
// The six state inputs in the order of LSEENDState's fields.
inline constexpr std::array<std::string_view, 6> stateInputs{encKv, encScale, encConvCache, cnnWindow, decKv, decScale};

}  // namespace quenvox::LSEENDTable
