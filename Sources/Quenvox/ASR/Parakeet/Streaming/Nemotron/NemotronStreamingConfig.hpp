#pragma once

// The geometry of an English Nemotron streaming export: sample rate, mel bands, mel frames per
// chunk and carried over from the previous chunk, vocabulary, decoder size and the encoder's
// cache shapes. The defaults describe the 2240 ms export; an export describes itself in its
// "metadata.json":
//
//   {"chunk_mel_frames": 112, "chunk_ms": 1120, "pre_encode_cache": 9, "total_mel_frames": 121, ...}
//
// A key that is missing or holds something other than a whole number takes its fall-back,
// which describes the 1120 ms export's frame counts (and the 2240 ms cache shapes).

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quenvox {

struct NemotronStreamingConfig {
  std::int64_t sampleRate = 16000;     // Hz
  std::int64_t melFeatures = 128;      // mel bands per frame
  std::int64_t chunkMelFrames = 224;   // mel frames of new audio per chunk
  std::int64_t chunkMs = 2240;         // chunk duration
  std::int64_t preEncodeCache = 9;     // mel frames carried from the end of the previous chunk
  std::int64_t totalMelFrames = 233;   // mel frames of one encoder input (carried + new)
  std::int64_t vocabSize = 1024;
  std::int64_t blankIdx = 1024;
  std::int64_t encoderDim = 1024;      // width of an encoder output frame
  std::int64_t decoderHidden = 640;    // LSTM state width
  std::int64_t decoderLayers = 2;
  std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
  std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

  // Samples of one chunk: chunkMelFrames x 160 (the mel hop is fixed).
  std::int64_t chunkSamples() const { return chunkMelFrames * 160; }

  // Reads an export's "metadata.json". Throws platform::FileError when it cannot be read,
  // platform::JSONError when it is not JSON, ASRError::processingFailed("Invalid metadata.json
  // format") when its top level is not an object, and ASRError::processingFailed naming the
  // field when the geometry fails validate().
  static NemotronStreamingConfig fromMetadata(const std::filesystem::path& url);

  // Checks that the geometry can size the engine's arrays: 16 kHz; every count positive and
  // within a bound (mel bands up to 512, chunks up to 60 s, vocabulary up to 2^20, widths up to
  // 2^16, up to 64 layers, cache tensors of rank 1 to 8 with at most 2^27 elements); a carried
  // count below the encoder input's, which in turn takes no more frames than a chunk gives
  // (chunkMelFrames + 1); a blank id within the vocabulary. Throws ASRError::processingFailed.
  void validate() const;

  bool operator==(const NemotronStreamingConfig&) const = default;
};

}  // namespace quenvox
