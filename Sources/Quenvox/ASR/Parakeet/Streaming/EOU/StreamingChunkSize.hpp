#pragma once

// The three streaming sizes of the end-of-utterance Parakeet export. Each size is its own set
// of model bundles made for one window and one hop:
//
//   size    window (samples)  hop    mel frames  frames decoded  pre-cache  duration  folder
//   ms160        2560         1280       17            2            16       160 ms   "160ms"
//   ms320       10080         5120       64            4             9       630 ms   "320ms"
//   ms1280      20480        20480      129           16            16      1280 ms   "1280ms"
//
// The middle size reports 630 ms, its window length, while its hop and folder say 320 ms.
// ms160 windows overlap by half and decode 2 frames per 80 ms hop (40 ms each); the other two
// decode 80 ms frames; ms1280 windows do not overlap.

#include <cstdint>
#include <string_view>

#include "Quenvox/Repo.hpp"

namespace quenvox {

enum class StreamingChunkSize { ms160, ms320, ms1280 };

struct StreamingChunkGeometry {
  std::int64_t chunkSamples;    // samples of one encoder window
  std::int64_t shiftSamples;    // samples the window advances after each decoded window
  std::int64_t melFrames;       // chunkSamples / 160 + 1
  std::int64_t validOutputLen;  // encoder frames decoded per window
  std::int64_t preCacheSize;    // mel frames of the encoder's pre-cache input
  std::int64_t durationMs;      // chunkSamples / 16
  std::string_view modelSubdirectory;
  Repo repo;
};

const StreamingChunkGeometry& geometry(StreamingChunkSize size);

inline std::int64_t chunkSamples(StreamingChunkSize size) { return geometry(size).chunkSamples; }
inline std::int64_t shiftSamples(StreamingChunkSize size) { return geometry(size).shiftSamples; }
inline std::int64_t melFrames(StreamingChunkSize size) { return geometry(size).melFrames; }
inline std::int64_t validOutputLen(StreamingChunkSize size) { return geometry(size).validOutputLen; }
inline std::int64_t preCacheSize(StreamingChunkSize size) { return geometry(size).preCacheSize; }
inline std::int64_t durationMs(StreamingChunkSize size) { return geometry(size).durationMs; }
inline std::string_view modelSubdirectory(StreamingChunkSize size) { return geometry(size).modelSubdirectory; }
inline Repo repo(StreamingChunkSize size) { return geometry(size).repo; }
// Milliseconds one decoded encoder frame stands for: round(hop x 1000 / (frames x 16000)),
// 40 for ms160 and 80 for the others.
std::int64_t frameDurationMs(StreamingChunkSize size);

}  // namespace quenvox
