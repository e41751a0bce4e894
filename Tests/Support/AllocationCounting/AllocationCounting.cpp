#include "Support/AllocationCounting.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::int64_t> allocations{0};
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

// Each block carries its size in front, so that unsized deletes can count it off.
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

namespace testsupport {

std::int64_t allocationCount() { return allocations.load(); }

AllocationPeak::AllocationPeak() : base_(live.load()) { peak.store(base_); }

std::size_t AllocationPeak::bytes() const {
  const std::size_t highest = peak.load();
  return highest > base_ ? highest - base_ : 0;
}

}  // namespace testsupport

void* operator new(std::size_t size) {
  ++allocations;
  const std::size_t now = live.fetch_add(size) + size;
  for (std::size_t highest = peak.load(); now > highest && !peak.compare_exchange_weak(highest, now);) {
  }
  void* block = size <= SIZE_MAX - kHeader ? std::malloc(size + kHeader) : nullptr;
  if (!block) {
    live.fetch_sub(size);
    throw std::bad_alloc();
  }
  *static_cast<std::size_t*>(block) = size;
  return static_cast<char*>(block) + kHeader;
}

void operator delete(void* memory) noexcept {
  if (!memory) return;
  void* block = static_cast<char*>(memory) - kHeader;
  live.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}

void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }

// The nothrow form must hand out blocks with the header as well: the plain delete above frees
// them (std::stable_sort's buffer, for one), and a sanitizer's own nothrow new would not.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void operator delete(void* memory, const std::nothrow_t&) noexcept { operator delete(memory); }
