#pragma once

// Compressed audio file images for tests and fuzz seeds, encoded by libsndfile with the
// codecs Debian ships beside it (FLAC, LAME for MP3, Vorbis).

#include <string>
#include <vector>

namespace testsupport {

enum class AudioContainer { flac, mp3, oggVorbis };

// The bytes of a file holding `interleaved` float samples in -1...1. Throws std::runtime_error
// when the encoder refuses the layout.
std::string encodedAudio(AudioContainer container, const std::vector<float>& interleaved, int channels, int sampleRate);

}  // namespace testsupport
