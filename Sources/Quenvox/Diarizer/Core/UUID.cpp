/*
 * Creates random identifiers and converts them to and from their 36-character text. Generation
 * fills the 16 bytes from a per-thread 64-bit generator and then forces the version and variant
 * bits. Formatting writes two upper-case digits per byte, with hyphens before bytes 4, 6, 8 and
 * 10. Parsing walks the text expecting hyphens at character positions 8, 13, 18 and 23, which is
 * the same layout seen from the character side.
 */
#include "Quenvox/Diarizer/Core/UUID.hpp"

#include <random>

namespace quenvox::diarizer {

namespace {

int uuidHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Byte 4 would start at character 8, and each hyphen shifts the later groups by one, giving 13, 18
// and 23.
bool uuidHyphenAt(std::size_t position) { return position == 8 || position == 13 || position == 18 || position == 23; }

}  // namespace

UUID::UUID() : bytes_{} {
  // One generator per thread, seeded once from the system's entropy.
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    // Two draws are combined into one 64-bit seed.
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }()};
  for (std::size_t i = 0; i < bytes_.size(); i += 8) {
    const std::uint64_t word = generator();
    // Each word fills eight bytes, lowest byte first, so 16 bytes take two words.
    for (std::size_t k = 0; k < 8; ++k) bytes_[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40);  // version 4
  bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

std::string UUID::uuidString() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[bytes_[i] >> 4];
    text += digits[bytes_[i] & 0x0F];
  }
  return text;
}

std::optional<UUID> UUID::fromString(std::string_view text) {
  // Only the exact length is accepted, which also keeps the i + 1 read below inside the text.
  // Every hex pair starts at an even offset within its group, so the last pair starts at 34.
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (uuidHyphenAt(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = uuidHexValue(text[i]);
    const int low = uuidHexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example, "4f" gives 4 * 16 + 15 = 79. The 32 digits bring the byte index to exactly 16.
    bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return UUID(bytes);
}

}  // namespace quenvox::diarizer
