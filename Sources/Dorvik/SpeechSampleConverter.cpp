/*
 * Checks the capture format once, then checks each block's format and frame alignment and averages
 * its channels into a reused mono buffer. At 16 kHz that buffer is appended directly; otherwise
 * the resampler's output is staged in a second buffer and then appended. finish() only drains the
 * resampler.
 */
#include "Dorvik/SpeechSampleConverter.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "Platform/AudioConversion/SampleRateConverter.hpp"

namespace dorvik {

namespace {

std::string describe(const platform::CaptureFormat& format) {
  return std::to_string(format.channels) + " ch at " + std::to_string(format.sampleRate) + " Hz";
}

}  // namespace

SpeechSampleConverter::SpeechSampleConverter(const platform::CaptureFormat& input) : input_(input) {
  // A NaN or infinite rate is rejected here too, before any resampler is built from it.
  if (!input.isUsable() || !std::isfinite(input.sampleRate)) {
    throw std::invalid_argument("cannot convert audio of " + describe(input));
  }
  // An input of exactly 16000 Hz gets no resampler, so process() copies mono samples straight
  // through and finish() adds nothing.
  if (input.sampleRate != targetRate) {
    resampler_ = std::make_unique<platform::SampleRateConverter>(input.sampleRate, targetRate,
                                                                 platform::SampleRateConverter::Quality::high);
  }
}

SpeechSampleConverter::~SpeechSampleConverter() = default;

void SpeechSampleConverter::process(const platform::AudioBufferView& block, std::vector<float>& output) {
  // Example: a stereo block of 1023 samples leaves one sample over after dividing by 2, so it is
  // rejected before anything is appended.
  if (block.format != input_ || block.samples.size() % input_.channels != 0) {
    throw std::invalid_argument("expected whole frames of " + describe(input_) + ", got " +
                                std::to_string(block.samples.size()) + " samples of " + describe(block.format));
  }
  const std::size_t channels = input_.channels;
  const std::size_t frames = block.samples.size() / channels;
  mono_.resize(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    double sum = 0;
    for (std::size_t channel = 0; channel < channels; ++channel) {
      const float sample = block.samples[frame * channels + channel];
      // One non-finite sample would spread through the filter into every later one.
      if (std::isfinite(sample)) sum += sample;
    }
    // Dividing by the full channel count, even when samples were skipped, treats a non-finite
    // sample as silence: stereo 0.5 and NaN gives 0.25.
    mono_[frame] = static_cast<float>(sum / static_cast<double>(channels));
  }
  if (!resampler_) {
    output.insert(output.end(), mono_.begin(), mono_.end());
    return;
  }
  converted_.clear();
  resampler_->process(mono_, converted_);
  output.insert(output.end(), converted_.begin(), converted_.end());
}

void SpeechSampleConverter::finish(std::vector<float>& output) {
  if (!resampler_) return;
  converted_.clear();
  resampler_->finish(converted_);
  output.insert(output.end(), converted_.begin(), converted_.end());
}

}  // namespace dorvik
