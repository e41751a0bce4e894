/*
 * Keeps per-key lists of arrays under one mutex. getArray pops the newest array or allocates
 * outside the lock, returnArray pushes while the key is under its share of a fixed budget, and
 * prewarm fills lists ahead of use.
 */
#include "Quenvox/Shared/MLArrayCache.hpp"

#include <algorithm>

#include "Quenvox/Shared/ANEMemoryUtils.hpp"

namespace quenvox {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& key) const {
  // Seeds with the shape's rank and mixes in each dimension and the data type, so keys equal under
  // operator== hash alike.
  std::size_t hash = std::hash<std::size_t>()(key.shape.size());
  const auto mix = [&hash](std::size_t value) { hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2); };
  for (auto dimension : key.shape) mix(std::hash<std::int64_t>()(dimension));
  mix(static_cast<std::size_t>(key.dataType));
  return hash;
}

MLArrayCache::MLArrayCache(int maxCacheSize) : maxCacheSize_(maxCacheSize) {}

std::shared_ptr<MLMultiArray> MLArrayCache::getArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
  {
    std::lock_guard guard(lock_);
    const auto found = cache_.find(CacheKey{shape, dataType});
    if (found != cache_.end() && !found->second.empty()) {
      auto array = std::move(found->second.back());
      found->second.pop_back();  // the key stays, possibly with an empty list
      return array;
    }
  }
  // The lock is already released here, so other callers are not held up by the allocation.
  return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(std::shared_ptr<MLMultiArray> array) {
  if (!array) return;
  CacheKey key{array->shape(), array->dataType()};
  std::lock_guard guard(lock_);
  const auto found = cache_.find(key);
  const std::size_t kept = found == cache_.end() ? 0 : found->second.size();
  const std::size_t keys = cache_.size();
  // The share is the budget over the keys already in the map, empty lists included. Example: with
  // 3 keys a key keeps up to 33 arrays; with 101 keys or more the share is 0 and every returned
  // array is dropped.
  const std::size_t limit = keys >= 2 ? kBudget / keys : kBudget;
  if (kept < limit) cache_[std::move(key)].push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes) {
  const std::size_t count = shapes.size();
  if (count == 0) return;
  // Example: 4 pairs take min(5, 25) = 5 each, 30 pairs take 3, and 150 pairs take 0, so
  // allocation is skipped and empty lists are stored.
  const std::size_t perPair = count == 1 ? 5 : std::min<std::size_t>(5, kBudget / count);
  for (const auto& [shape, dataType] : shapes) {
    std::vector<std::shared_ptr<MLMultiArray>> arrays;
    if (count <= kBudget) {
      try {
        for (std::size_t i = 0; i < perPair; ++i) arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
      } catch (...) {
        // The arrays made for this pair are released and its existing list stays as it was.
        continue;  // this pair is skipped; the others are still warmed
      }
    }
    std::lock_guard guard(lock_);
    // Assignment replaces any list the key held, dropping its arrays.
    cache_[CacheKey{shape, dataType}] = std::move(arrays);
  }
}

void MLArrayCache::clear() {
  std::lock_guard guard(lock_);
  cache_.clear();
}

std::size_t MLArrayCache::cachedCount(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
  std::lock_guard guard(lock_);
  const auto found = cache_.find(CacheKey{shape, dataType});
  return found == cache_.end() ? 0 : found->second.size();
}

MLArrayCache& sharedMLArrayCache() {
  // Created on the first call; C++ runs that initialisation once even across threads.
  static MLArrayCache cache(100);
  return cache;
}

}  // namespace quenvox
