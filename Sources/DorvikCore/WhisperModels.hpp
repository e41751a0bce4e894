#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvik::WhisperModels {

// The file name of every Whisper model in the catalogue, in catalogue order.
const std::vector<std::string>& known();

// The file name without a leading "ggml-" and a trailing ".bin": "ggml-tiny.en.bin" → "tiny.en".
std::string shortName(std::string_view file);

}  // namespace dorvik::WhisperModels
