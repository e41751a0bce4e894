/*
 * Makes random identifiers from a per-thread 64-bit Mersenne Twister and prints them as hyphenated
 * upper-case hexadecimal.
 */
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerUUID.hpp"

#include <random>

namespace quenvox {

DiarizerUUID DiarizerUUID::random() {
  // One generator per thread, seeded once from the system's entropy source.
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  DiarizerUUID id;
  // Each generator word fills eight bytes, least significant first, so the 16 bytes take two
  // words.
  for (std::size_t i = 0; i < id.bytes_.size(); i += 8) {
    const std::uint64_t word = generator();
    for (std::size_t b = 0; b < 8; ++b) id.bytes_[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  id.bytes_[6] = static_cast<std::uint8_t>((id.bytes_[6] & 0x0F) | 0x40);  // version 4
  id.bytes_[8] = static_cast<std::uint8_t>((id.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

std::string DiarizerUUID::uuidString() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36 characters,
    // matching the reserved capacity.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes_[i] >> 4]);
    text.push_back(digits[bytes_[i] & 0x0F]);
  }
  return text;
}

}  // namespace quenvox
