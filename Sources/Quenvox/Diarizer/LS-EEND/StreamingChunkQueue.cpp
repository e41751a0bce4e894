/*
 * Slices a stream of floats into overlapping padded chunks. The constructor turns step counts into
 * float counts by multiplying by stride, and it seeds the buffer with the left-context zeros.
 * append grows the buffer. The pop calls hand out views that start at head and advance head by the
 * core floats only, so each chunk's context stays unread and opens the next chunk. Every view
 * points into buffer, so the next append or reset can move what it shows.
 */
#include "Quenvox/Diarizer/LS-EEND/StreamingChunkQueue.hpp"

#include <algorithm>

namespace quenvox {

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride(stride),
      contextFloats(stride * (leftContextLength + rightContextLength)),
      chunkFloats(stride * chunkLength),
      paddedChunkFloats(chunkFloats + contextFloats),
      leftContextFloats(stride * leftContextLength) {
  buffer.reserve(static_cast<std::size_t>(2 * paddedChunkFloats));
  buffer.assign(static_cast<std::size_t>(leftContextFloats), 0.0f);
}

void StreamingChunkQueue::append(std::span<const float> values) {
  // Drops consumed floats only when the insert would exceed capacity; if the unread floats plus
  // the new values still exceed it, the insert reallocates as usual.
  if (buffer.capacity() < buffer.size() + values.size()) {
    buffer.erase(buffer.begin(), buffer.begin() + head);
    head = 0;
  }
  buffer.insert(buffer.end(), values.begin(), values.end());
}

std::int64_t StreamingChunkQueue::readyChunks() const {
  if (chunkFloats <= 0) return 0;
  // Example with stride 1, chunk 4 and context 3: 11 unread floats give (11 - 3) / 4 = 2 chunks.
  // Fewer than 3 unread give a negative quotient, which is clamped to 0.
  return std::max<std::int64_t>(0, (unreadFloats() - contextFloats) / chunkFloats);
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
  if (unreadFloats() < paddedChunkFloats) return std::nullopt;
  const std::span<const float> chunk(buffer.data() + head, static_cast<std::size_t>(paddedChunkFloats));
  // Moves only by the core. In the example above, two pops from 11 unread start at 0 and then 4,
  // and they leave 3 floats as the next chunk's context.
  head += chunkFloats;
  return chunk;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
  if (unreadFloats() < paddedChunkFloats || chunkFloats <= 0) return std::nullopt;
  const std::int64_t chunks = (unreadFloats() - contextFloats) / chunkFloats;
  const std::span<const float> block(buffer.data() + head, static_cast<std::size_t>(chunks * chunkFloats + contextFloats));
  // Leaves contextFloats unread, exactly as a run of popNextChunk calls would. In the example, 11
  // unread give one block of 2 x 4 + 3 = 11 floats, and head moves to 8.
  head += chunks * chunkFloats;
  return block;
}

void StreamingChunkQueue::reset() {
  head = 0;
  buffer.clear();
  // Restores the left-context zeros of a new stream, with the reserved capacity kept.
  buffer.resize(static_cast<std::size_t>(leftContextFloats), 0.0f);
}

}  // namespace quenvox
