#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Builds the bytes of a RIFF WAVE file chunk by chunk, in the order the chunks are added; a
// body of odd length is followed by its pad byte.
class WavBuilder {
 public:
  // A 16-byte format chunk; byte rate and block alignment follow from the fields.
  WavBuilder& format(std::uint16_t audioFormat, std::uint16_t channels, std::uint32_t sampleRate,
                     std::uint16_t bitsPerSample);
  // Any chunk; `declaredSize` replaces the true body size in the header (a lying header).
  WavBuilder& chunk(std::string_view id, std::string_view body, std::optional<std::uint32_t> declaredSize = {});
  // A data chunk of little-endian 16-bit samples.
  WavBuilder& data(std::span<const std::int16_t> samples);

  std::string bytes() const;

  // A whole 16 kHz mono 16-bit PCM file holding `samples`.
  static std::string pcm16kMono(std::span<const std::int16_t> samples);

 private:
  std::string chunks_;
};

// Little-endian encodings, for crafting headers by hand.
std::string le16(std::uint16_t v);
std::string le32(std::uint32_t v);

}  // namespace testsupport
