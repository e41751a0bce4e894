// Feeds arbitrary bytes to the audio file reader and the whole-file conversion: any input
// must decode, or fail with the package's errors, without crashing or reading out of bounds,
// in memory bounded by the audio it holds whatever its header declares, and never past the
// conversion's ceiling; what comes out is finite, and within -1...1 where no rate conversion
// stood between decoder and output.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Platform/AudioConversion/AudioFile.hpp"
#include "Platform/Core/Error.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A few bytes of a compressed stream may declare, or really hold, hours of audio; a ceiling
  // of four minutes keeps each input within the fuzzer's time and memory.
  constexpr double ceiling = 240;
  try {
    const auto file = platform::AudioFile::openMemory({data, size}, "fuzz input");
    const quenvox::AudioConverter converter(std::nullopt, false, ceiling);
    const auto samples = converter.resampleAudioFile(*file);
    if (static_cast<double>(samples.size()) > ceiling * converter.targetFormat().sampleRate()) std::abort();
    const bool converted = file->processingFormat().sampleRate() != converter.targetFormat().sampleRate();
    for (const float s : samples) {
      if (!std::isfinite(s) || (!converted && std::fabs(s) > 1.0f)) std::abort();
    }
  } catch (const platform::Error&) {
    // Refused inputs are the expected outcome for most bytes.
  }
  return 0;
}
