#pragma once

// Small audio files of every kind the decoders meet, and damaged ones: WAV in each sample
// format, FLAC and MP3, files cut short, files with flipped bytes and hostile headers. The
// seed inputs of the audio fuzzers and the table of the decoders' robustness tests.

#include <string>
#include <vector>

namespace testsupport {

struct AudioCorpusFile {
  std::string name;  // with the extension of its container: ".wav", ".flac", ".mp3"
  std::string bytes;
};

std::vector<AudioCorpusFile> audioCorpus();

}  // namespace testsupport
