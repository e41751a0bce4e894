/*
 * Wraps ANEMemoryUtils allocation and views for callers that expect DiarizerError. It also keeps a
 * key-to-array pool behind one mutex, so repeated inference steps can reuse scratch arrays. Pool
 * entries are shared pointers, so replacing or clearing an entry only drops the pool's reference,
 * and callers still holding an older array keep it valid.
 */
#include "Quenvox/Shared/ANEMemoryOptimizer.hpp"

#include <algorithm>
#include <cstring>

#include "Quenvox/Shared/ANEMemoryUtils.hpp"
#include "Quenvox/Shared/DiarizerError.hpp"

namespace quenvox {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                     MLMultiArrayDataType dataType) {
  // Always asks for zero fill. Every exception, including invalidShape for a negative dimension,
  // becomes memoryAllocationFailed.
  try {
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
  } catch (...) {
    throw DiarizerError::memoryAllocationFailed();
  }
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::getPooledBuffer(const std::string& key,
                                                                  const std::vector<std::int64_t>& shape,
                                                                  MLMultiArrayDataType dataType) {
  // The lock is held across the allocation, so two callers asking for the same key, shape and type
  // get one shared array instead of each storing their own.
  std::lock_guard guard(bufferLock_);
  const auto found = bufferPool_.find(key);
  if (found != bufferPool_.end() && found->second->shape() == shape && found->second->dataType() == dataType) {
    return found->second;
  }
  auto array = createAlignedArray(shape, dataType);
  bufferPool_[key] = array;
  return array;
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::initializePooledBuffer(const std::string& key,
                                                                         const std::vector<std::int64_t>& shape,
                                                                         MLMultiArrayDataType dataType) {
  std::lock_guard guard(bufferLock_);
  auto array = createAlignedArray(shape, dataType);
  bufferPool_[key] = array;
  return array;
}

void ANEMemoryOptimizer::clearBufferPool() {
  std::lock_guard guard(bufferLock_);
  bufferPool_.clear();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> from, MLMultiArray& to, std::int64_t offset, bool pad) {
  // Arrays of any other element type return with nothing written and no error.
  if (to.dataType() != MLMultiArrayDataType::float32) return;
  const std::int64_t count = to.count();
  if (offset < 0 || offset > count) throw DiarizerError::invalidArrayBounds();
  // Example: with count 10 and offset 4, eight source values copy 6 and drop the rest. With three
  // source values, 3 are copied and pad zeroes logical elements 7 to 9. An offset equal to count
  // copies nothing.
  const std::int64_t copied = std::min<std::int64_t>(count - offset, static_cast<std::int64_t>(from.size()));
  auto* destination = static_cast<float*>(to.dataPointer());
  if (to.isContiguous()) {
    // An empty source has no data pointer to hand to memcpy.
    if (copied > 0) std::memcpy(destination + offset, from.data(), static_cast<std::size_t>(copied) * sizeof(float));
    if (pad) std::fill(destination + offset + copied, destination + count, 0.0f);
    return;
  }
  // Padded or strided destination: write the logical elements where the strides put them.
  const std::int64_t step = to.strides().back();
  to.forEachRun(offset, offset + copied, [&](std::int64_t at, std::int64_t first, std::int64_t length) {
    for (std::int64_t k = 0; k < length; ++k) destination[at + k * step] = from[static_cast<std::size_t>(first - offset + k)];
  });
  if (pad) {
    to.forEachRun(offset + copied, count, [&](std::int64_t at, std::int64_t, std::int64_t length) {
      for (std::int64_t k = 0; k < length; ++k) destination[at + k * step] = 0.0f;
    });
  }
}

// Takes shape before offset, unlike ANEMemoryUtils. Only invalidShape is translated; other errors
// pass through unchanged.
std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createZeroCopyView(const std::shared_ptr<MLMultiArray>& from,
                                                                     const std::vector<std::int64_t>& shape,
                                                                     std::int64_t offset) {
  try {
    return ANEMemoryUtils::createZeroCopyView(from, offset, shape);
  } catch (const ANEMemoryUtils::ANEMemoryError& error) {
    if (error.kind() == ANEMemoryUtils::ANEMemoryError::Kind::invalidShape) throw DiarizerError::invalidArrayBounds();
    throw;
  }
}

}  // namespace quenvox
