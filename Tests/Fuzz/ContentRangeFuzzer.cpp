// Any bytes as a "Content-Range" header: a range read from it starts no later than it ends and
// ends before its total; a total read from it is not negative; never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Quenvox/Shared/Download/ContentRange.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  if (const auto range = quenvox::ContentRange::parse(value)) {
    if (range->first < 0 || range->last < range->first || range->length() < 1) std::abort();
    if (range->total && *range->total <= range->last) std::abort();
  }
  if (const auto total = quenvox::ContentRange::announcedTotal(value); total && *total < 0) std::abort();
  return 0;
}
