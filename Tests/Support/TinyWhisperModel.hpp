#pragma once

#include <cstdint>
#include <filesystem>

namespace testsupport {

// A Whisper model with random weights in the legacy ggml file layout that whisper.cpp loads:
// it loads and transcribes two seconds of audio in milliseconds. Its transcripts are gibberish
// (tokens such as "[_extra_token_31755]"), the same for the same seed and audio on a fresh
// context (a reused context may differ: decodes that fall back to sampling at a temperature
// above zero go on drawing from the context's random generator). Large matrices and
// convolution kernels are f16, as in the published models; the rest is f32.
struct TinyWhisperModel {
  // The English-only layout: whisper.cpp places its special tokens (end of text 50256 up to
  // the first timestamp 50363) by this count.
  int32_t vocabularySize = 51864;
  int32_t audioContext = 100;  // encoder positions, 20 ms of audio each: one window is 2 s
  int32_t width = 8;           // audio and text state, a multiple of heads
  int32_t heads = 2;
  int32_t layers = 1;          // encoder blocks, and as many decoder blocks
  int32_t textContext = 32;    // decoder positions; a decode runs textContext / 2 - 4 steps
  int32_t melBands = 80;
  uint32_t seed = 1;
  // Names every ordinary text token after a word ("alpha", "bravo", ...), so that transcripts
  // read as words rather than as "[_extra_token_N]" placeholders, which transcript cleanup
  // removes as noise tags.
  bool wordTokens = false;

  // The dimensions of the published base model (1500 encoder positions, width 512, 8 heads,
  // 6 encoder and 6 decoder blocks, 448 decoder positions), for measuring realistic costs.
  static TinyWhisperModel baseSize() {
    return {.audioContext = 1500, .width = 512, .heads = 8, .layers = 6, .textContext = 448};
  }

  // Writes the file; its folder must exist. Throws std::runtime_error when it cannot.
  void write(const std::filesystem::path& file) const;
};

}  // namespace testsupport
