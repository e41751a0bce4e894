#pragma once

// Aligned model arrays for the diarization and voice-activity components, with a lock-guarded
// pool of named scratch arrays reused while their shape and element type fit. Failures are
// reported as DiarizerError.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox {

class ANEMemoryOptimizer {
 public:
  static constexpr int aneAlignment = 64;
  static constexpr int aneTileSize = 16;

  // A zero-filled aligned array; any failure is DiarizerError::memoryAllocationFailed.
  std::shared_ptr<platform::MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                             platform::MLMultiArrayDataType dataType);
  // The pooled array of the key when its shape and type fit (not cleared: every user of the
  // key shares it), else a new zero-filled one that replaces it in the pool.
  std::shared_ptr<platform::MLMultiArray> getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                          platform::MLMultiArrayDataType dataType);
  // A new zero-filled array for the key, replacing any pooled one.
  std::shared_ptr<platform::MLMultiArray> initializePooledBuffer(const std::string& key,
                                                                 const std::vector<std::int64_t>& shape,
                                                                 platform::MLMultiArrayDataType dataType);
  void clearBufferPool();

  // Writes min(count - offset, source size) values into a float32 array from the logical
  // element `offset` on, following the array's strides, and with `pad` zeroes the logical
  // elements after them. Other element types are left alone. Throws
  // DiarizerError::invalidArrayBounds for an offset outside 0...count.
  void optimizedCopy(std::span<const float> from, platform::MLMultiArray& to, std::int64_t offset, bool pad);

  // A view into `from` with the padded strides of `shape`, starting `offset` elements in.
  // Throws DiarizerError::invalidArrayBounds when it would reach past the source.
  std::shared_ptr<platform::MLMultiArray> createZeroCopyView(const std::shared_ptr<platform::MLMultiArray>& from,
                                                             const std::vector<std::int64_t>& shape, std::int64_t offset);

 private:
  std::mutex bufferLock_;
  std::map<std::string, std::shared_ptr<platform::MLMultiArray>> bufferPool_;
};

}  // namespace quenvox
