/*
 * Builds the three encoder cache tensors of a streaming step. It makes zero-filled ones for the
 * first chunk from the shapes in a CacheConfig, and reads the updated ones back by name from an
 * encoder output so the caller can feed them into the next call. Caches holds shared pointers, so
 * passing a Caches value on shares the tensors instead of copying their elements.
 */
#include "Quenvox/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"

#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"
#include "Quenvox/Shared/MLMultiArrayExtensions.hpp"

namespace quenvox {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> EncoderCacheManager::createZeroArray(const std::vector<std::int64_t>& shape,
                                                                   MLMultiArrayDataType dataType) {
  auto array = MLMultiArray::make(shape, dataType);
  // Every element is set to 0 after allocation, so a first chunk starts from empty caches rather
  // than relying on whatever the new storage holds.
  resetData(*array, 0);
  return array;
}

EncoderCacheManager::Caches EncoderCacheManager::createInitialCaches(const CacheConfig& config) {
  auto channel = createZeroArray(config.channelShape, MLMultiArrayDataType::float32);
  auto time = createZeroArray(config.timeShape, MLMultiArrayDataType::float32);
  // The length is int32, unlike the two float caches. If this allocation throws, the two arrays
  // already made are released with their shared pointers.
  auto len = createZeroArray(config.lenShape, MLMultiArrayDataType::int32);
  return {std::move(channel), std::move(time), std::move(len)};
}

EncoderCacheManager::Caches EncoderCacheManager::extractCachesFromOutput(
    const platform::MLFeatureProvider& output, const std::string& channelKey, const std::string& timeKey,
    const std::string& lenKey) {
  return {StreamingArrays::outputArray(output, channelKey), StreamingArrays::outputArray(output, timeKey),
          StreamingArrays::outputArray(output, lenKey)};
}

}  // namespace quenvox
