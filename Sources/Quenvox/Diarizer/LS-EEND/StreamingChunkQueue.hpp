#pragma once

// A float queue that hands out overlapping chunks: each chunk carries left and right context
// around its core, and consecutive chunks overlap by the context. It starts with its left
// context of zeros. Consumed floats are dropped only when an append would otherwise make the
// buffer grow, so steady streaming neither grows it without bound nor shifts it every chunk.
// No lock: its owner guards it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quenvox {

struct StreamingChunkQueue {
  std::int64_t stride = 1;            // floats per step (1 for samples, nMels for mel frames)
  std::int64_t contextFloats = 0;     // left plus right context
  std::int64_t chunkFloats = 0;       // the read position's advance per chunk
  std::int64_t paddedChunkFloats = 0; // one handed-out chunk
  std::int64_t leftContextFloats = 0; // zeros at the start
  std::int64_t head = 0;              // floats already consumed
  std::vector<float> buffer;

  StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                      std::int64_t stride);

  void append(std::span<const float> values);
  // The next padded chunk (a view valid until the next change), or nothing.
  std::optional<std::span<const float>> popNextChunk();
  // Every whole chunk with its context as one block; the context tail stays unread.
  std::optional<std::span<const float>> popAllChunks();
  void reset();

  std::int64_t unreadFloats() const { return static_cast<std::int64_t>(buffer.size()) - head; }
  std::int64_t readyChunks() const;
  bool hasChunk() const { return unreadFloats() >= paddedChunkFloats; }
  bool isEmpty() const { return buffer.empty(); }
};

}  // namespace quenvox
