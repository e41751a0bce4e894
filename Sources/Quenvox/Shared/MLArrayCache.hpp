#pragma once

// Model input arrays kept for reuse by shape and element type, so that a recogniser calling
// its models over and over does not allocate aligned memory for every call. The reuse budget
// is 100 arrays, shared out over the keys. Operations run one at a time (internal lock).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox {

class MLArrayCache {
 public:
  struct CacheKey {
    std::vector<std::int64_t> shape;
    platform::MLMultiArrayDataType dataType;
    bool operator==(const CacheKey&) const = default;
  };
  struct CacheKeyHash {
    std::size_t operator()(const CacheKey& key) const;
  };

  explicit MLArrayCache(int maxCacheSize = 100);

  // The most recently returned array of the key (with whatever its last user left in it), or
  // a new aligned, zero-filled one. Throws the allocation errors of ANEMemoryUtils.
  std::shared_ptr<platform::MLMultiArray> getArray(const std::vector<std::int64_t>& shape,
                                                   platform::MLMultiArrayDataType dataType);
  // Keeps the array for reuse while its key holds fewer than 100 / keys arrays (100 with
  // fewer than two keys); drops it otherwise. The caller must not use it afterwards.
  void returnArray(std::shared_ptr<platform::MLMultiArray> array);
  // Allocates min(5, 100 / pairs) arrays per pair (5 for one pair), replacing each key's list;
  // with more than 100 pairs it stores empty lists. Allocation failures skip the pair.
  void prewarm(const std::vector<std::pair<std::vector<std::int64_t>, platform::MLMultiArrayDataType>>& shapes);
  // Drops every array and every key.
  void clear();

  int maxCacheSize() const { return maxCacheSize_; }
  // Arrays kept for reuse under a key (0 for a key not in the map).
  std::size_t cachedCount(const std::vector<std::int64_t>& shape, platform::MLMultiArrayDataType dataType);

 private:
  static constexpr std::size_t kBudget = 100;

  std::mutex lock_;
  std::unordered_map<CacheKey, std::vector<std::shared_ptr<platform::MLMultiArray>>, CacheKeyHash> cache_;
  int maxCacheSize_;
};

// The process-wide cache of the transcription path, created on first use.
MLArrayCache& sharedMLArrayCache();

}  // namespace quenvox
