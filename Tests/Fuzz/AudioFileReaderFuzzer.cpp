// Feeds arbitrary bytes to the audio file reader and the whole-file conversion: any input
// must decode, or fail with the package's errors, without crashing or reading out of bounds.

#include <cstddef>
#include <algorithm>
#include <cstdint>

#include "Platform/AudioConversion/AudioFile.hpp"
#include "Platform/Core/Error.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto file = platform::AudioFile::openMemory({data, size}, "fuzz input");
    const auto& format = file->processingFormat();
    // A header may claim hours of audio or absurd rates; such inputs are checked for opening
    // only, so one run stays within the fuzzer's memory limit.
    const double converted = static_cast<double>(file->frameLength()) * 16000.0 / format.sampleRate();
    const double block = std::max(4096.0, format.sampleRate()) * format.channelCount();
    if (converted > 4e6 || block > 16e6 || file->frameLength() > 4'000'000) return 0;
    const quenvox::AudioConverter converter;
    const auto samples = converter.resampleAudioFile(*file);
    (void)samples;
  } catch (const platform::Error&) {
    // Refused inputs are the expected outcome for most bytes.
  }
  return 0;
}
