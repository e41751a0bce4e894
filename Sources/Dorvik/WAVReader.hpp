#pragma once

#include <string_view>
#include <vector>

namespace dorvik::WAVReader {

// The samples of a WAV file that is already 16 kHz mono 16-bit integer PCM, as floats in
// [-1, 1) (each sample ÷ 32768); the form every speech engine takes. Nothing is resampled or
// mixed down: any other format is a WAVError. Sizes in the file are not trusted: a data chunk
// running past the end yields the samples present, and no chunk size can make the reader loop
// or read outside `bytes`. Throws WAVError; never returns a partial result.
std::vector<float> samples16kMono(std::string_view bytes);

}  // namespace dorvik::WAVReader
