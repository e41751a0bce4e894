// Feeds arbitrary bytes to the WAV reader: it must answer samples or a WAVError, never crash,
// hang or read outside the bytes, and never yield more samples than the bytes can hold.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Dorvik/WAVError.hpp"
#include "Dorvik/WAVReader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto samples = dorvik::WAVReader::samples16kMono(bytes);
    // 12 bytes of RIFF header, 8 + 16 of format chunk, 8 of data chunk header.
    if (size < 44 || samples.size() > (size - 44) / 2) std::abort();
    for (const float s : samples) {
      if (!(s >= -1.0f && s < 1.0f)) std::abort();
    }
  } catch (const dorvik::WAVError&) {
  }
  return 0;
}
