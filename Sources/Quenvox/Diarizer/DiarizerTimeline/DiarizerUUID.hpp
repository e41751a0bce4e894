#pragma once

// A random (version 4) universally unique identifier: the identity of timeline segments and
// speakers, fresh at every construction.

#include <array>
#include <cstdint>
#include <string>

namespace quenvox {

class DiarizerUUID {
 public:
  // A fresh random identifier.
  static DiarizerUUID random();

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  // The canonical upper-case form, 8-4-4-4-12 hexadecimal digits.
  std::string uuidString() const;

  bool operator==(const DiarizerUUID&) const = default;

 private:
  DiarizerUUID() = default;
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace quenvox
