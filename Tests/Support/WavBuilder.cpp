/*
 * Assembles RIFF WAVE bytes. chunk() appends an id, a little-endian size and a body padded to even
 * length. bytes() wraps the collected chunks in the RIFF header and the WAVE tag.
 */
#include "Support/WavBuilder.hpp"

namespace testsupport {

std::string le16(std::uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string le32(std::uint32_t v) { return le16(static_cast<std::uint16_t>(v & 0xFFFF)) + le16(static_cast<std::uint16_t>(v >> 16)); }

WavBuilder& WavBuilder::format(std::uint16_t audioFormat, std::uint16_t channels, std::uint32_t sampleRate,
                               std::uint16_t bitsPerSample) {
  // Block alignment is the number of bytes per frame; for 16-bit mono it is 1 * 16 / 8 = 2, which
  // gives a byte rate of 16000 * 2 = 32000.
  const auto blockAlign = static_cast<std::uint16_t>(channels * bitsPerSample / 8);
  return chunk("fmt ", le16(audioFormat) + le16(channels) + le32(sampleRate) + le32(sampleRate * blockAlign) +
                           le16(blockAlign) + le16(bitsPerSample));
}

WavBuilder& WavBuilder::chunk(std::string_view id, std::string_view body, std::optional<std::uint32_t> declaredSize) {
  chunks_ += id;
  chunks_ += le32(declaredSize.value_or(static_cast<std::uint32_t>(body.size())));
  chunks_ += body;
  // The pad byte is not counted in the chunk's declared size, but it does count toward the RIFF
  // size.
  if (body.size() % 2 == 1) chunks_ += '\0';
  return *this;
}

WavBuilder& WavBuilder::data(std::span<const std::int16_t> samples) {
  std::string body;
  for (const auto s : samples) body += le16(static_cast<std::uint16_t>(s));
  return chunk("data", body);
}

std::string WavBuilder::bytes() const {
  // The RIFF size covers the 4-byte WAVE tag and all chunks, not the eight bytes of "RIFF" and the
  // size itself.
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks_.size())) + "WAVE" + chunks_;
}

std::string WavBuilder::pcm16kMono(std::span<const std::int16_t> samples) {
  return WavBuilder().format(1, 1, 16000, 16).data(samples).bytes();
}

}  // namespace testsupport
