#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quenvox::diarizer {

// A random (version 4) identifier of 16 bytes: the identity of speaker segments and of the
// embeddings a speaker's history keeps.
class UUID {
 public:
  // A fresh random identifier.
  UUID();
  explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // The 36-character hyphenated text, hexadecimal digits upper-case.
  std::string uuidString() const;
  // Reads the hyphenated text in either case; nothing for anything else.
  static std::optional<UUID> fromString(std::string_view text);

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool operator==(const UUID&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_;
};

}  // namespace quenvox::diarizer

template <>
struct std::hash<quenvox::diarizer::UUID> {
  std::size_t operator()(const quenvox::diarizer::UUID& id) const noexcept {
    std::size_t value = 0;
    for (const auto byte : id.bytes()) value = value * 131 + byte;
    return value;
  }
};
