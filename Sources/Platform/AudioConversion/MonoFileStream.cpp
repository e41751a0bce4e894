/*
 * Each appendNext reads up to one block of interleaved frames into block_, averages them into
 * mono_, and hands those samples to the converter or straight to the output. The first read that
 * yields nothing sets ended_ and drains the converter's tail once; every later call returns false.
 */
#include "Platform/AudioConversion/MonoFileStream.hpp"

#include <algorithm>
#include <span>

#include "Platform/AudioConversion/Downmix.hpp"

namespace platform {

MonoFileStream::MonoFileStream(AudioFileReader& reader, SampleRateConverter* converter, std::int64_t blockFrames)
    : reader_(reader), converter_(converter) {
  // No larger than the file declares, so that a short file with many channels takes little.
  blockFrames_ = std::clamp<std::int64_t>(reader.frameLength() - reader.framePosition(), 1, blockFrames);
  block_.resize(static_cast<std::size_t>(blockFrames_) * reader.processingFormat().channelCount());
  mono_.resize(static_cast<std::size_t>(blockFrames_));
}

bool MonoFileStream::appendNext(std::vector<float>& output) {
  if (ended_) return false;
  // Never asks for more than the declared remainder; for example, 100 frames left with 4096-frame
  // blocks reads 100.
  const std::int64_t frames = std::min(blockFrames_, reader_.frameLength() - reader_.framePosition());
  const std::int64_t got = frames > 0 ? reader_.read(block_.data(), frames) : 0;
  if (got <= 0) {
    ended_ = true;
    if (!converter_) return false;
    const std::size_t before = output.size();
    converter_->finish(output);
    return output.size() > before;
  }
  const auto count = static_cast<std::size_t>(got);
  downmixToMono(block_.data(), count, reader_.processingFormat().channelCount(), mono_.data());
  const std::span<const float> samples(mono_.data(), count);
  if (converter_) {
    converter_->process(samples, output);
  } else {
    output.insert(output.end(), samples.begin(), samples.end());
  }
  return true;
}

}  // namespace platform
