#pragma once

// The "Content-Range" header of a partial answer: "bytes <first>-<last>/<total>", where the
// total is "*" when the server does not know it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quenvox {

struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;                // inclusive
  std::optional<std::int64_t> total;    // none for "*"

  // Nothing for a value of another form, a range that ends before it starts, one that
  // reaches past its total, or one whose end cannot be followed by another 64-bit offset.
  static std::optional<ContentRange> parse(std::string_view value);

  // The size of the whole file a "Content-Range" announces, read leniently: the decimal
  // number after the last "/" (trailing "/" ignored), whatever stands before it.
  static std::optional<std::int64_t> announcedTotal(std::string_view value);

  // Bytes the range covers.
  std::int64_t length() const { return last - first + 1; }

  bool operator==(const ContentRange&) const = default;
};

}  // namespace quenvox
