/*
 * Implements convert(): it checks formats and the channel mapping, reads each source signal as
 * float through AudioPCMBuffer, and resamples it when the rates differ. Only then does it write
 * the output, so every refusal leaves the output untouched.
 */
#include "Platform/AudioConversion/AudioBufferConverter.hpp"

#include <vector>

#include "Platform/AudioConversion/SampleRateConverter.hpp"

namespace platform {

bool AudioBufferConverter::convert(const AudioPCMBuffer& input, AudioPCMBuffer& output) const {
  if (!(input.format() == from_) || !(output.format() == to_)) return false;
  const std::uint32_t inputChannels = from_.channelCount(), outputChannels = to_.channelCount();
  // Examples: 2 to 1 channels mixes down; 1 to 2 (and 1 to 1) fans out; 2 to 2 copies channel by
  // channel; 2 to 3 is refused.
  const bool mixDown = outputChannels == 1 && inputChannels > 1;
  const bool fanOut = inputChannels == 1;
  if (!mixDown && !fanOut && inputChannels != outputChannels) return false;
  const bool resample = from_.sampleRate() != to_.sampleRate();
  if (resample && !(SampleRateConverter::supports(from_.sampleRate()) && SampleRateConverter::supports(to_.sampleRate()))) {
    return false;
  }

  // The source signals: one per output channel, or the single one every channel copies.
  const std::uint32_t signals = mixDown || fanOut ? 1 : inputChannels;
  std::vector<std::vector<float>> converted(signals);
  for (std::uint32_t s = 0; s < signals; ++s) {
    std::vector<float> samples(input.frameLength());
    if (mixDown) {
      input.mixToMono(samples.data());
    } else {
      input.copyChannelAsFloat(s, samples.data());
    }
    converted[s] = resample ? SampleRateConverter::convert(samples, from_.sampleRate(), to_.sampleRate(),
                                                           SampleRateConverter::Quality::high)
                            : std::move(samples);
  }
  // Every signal has the same length after resampling, so the first one's size gives the frame
  // count, and capacity is checked before any write.
  const std::size_t frames = converted.front().size();
  if (frames > output.frameCapacity()) return false;

  for (std::uint32_t c = 0; c < outputChannels; ++c) {
    output.setChannelFromFloat(c, converted[signals == 1 ? 0 : c]);
  }
  output.setFrameLength(static_cast<std::uint32_t>(frames));
  return true;
}

}  // namespace platform
