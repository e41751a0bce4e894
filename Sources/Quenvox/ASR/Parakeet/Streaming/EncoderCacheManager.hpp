#pragma once

// The three state tensors a cache-aware streaming encoder carries from one chunk to the
// next: the cached attention inputs of every layer (channel cache), the cached convolution
// inputs of every layer (time cache) and the valid length of the channel cache. Creates them
// zero-filled for a set of shapes, and reads updated ones back from an encoder output.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox {

struct EncoderCacheManager {
  struct CacheConfig {
    std::vector<std::int64_t> channelShape;
    std::vector<std::int64_t> timeShape;
    std::vector<std::int64_t> lenShape;
    bool operator==(const CacheConfig&) const = default;
  };

  struct Caches {
    std::shared_ptr<platform::MLMultiArray> channel;  // float32
    std::shared_ptr<platform::MLMultiArray> time;     // float32
    std::shared_ptr<platform::MLMultiArray> len;      // int32
  };

  // A new array of the shape and element type, every element 0. Throws the runtime's
  // allocation error (platform::MLModelError).
  static std::shared_ptr<platform::MLMultiArray> createZeroArray(const std::vector<std::int64_t>& shape,
                                                                 platform::MLMultiArrayDataType dataType);
  // Zero channel and time caches (float32) and a zero length (int32), made in that order; an
  // allocation error is thrown and none of the three is returned.
  static Caches createInitialCaches(const CacheConfig& config);
  // The output's arrays of the three names, null for a name it lacks; never throws.
  static Caches extractCachesFromOutput(const platform::MLFeatureProvider& output, const std::string& channelKey,
                                                 const std::string& timeKey, const std::string& lenKey);
};

}  // namespace quenvox
