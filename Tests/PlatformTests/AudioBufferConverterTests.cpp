/*
 * Checks the converter that maps PCM buffers between sample types, channel counts and rates.
 * Helpers build formats, fill a buffer channel by channel from float data, and read a channel back
 * as floats. Each test converts into an output buffer it has already allocated. The tests cover
 * mixing stereo to mono 16-bit, copying into 64-bit float, and the conversions the converter must
 * refuse while leaving the output's frame length untouched.
 */
#include <gtest/gtest.h>

#include "Platform/AudioConversion/AudioBufferConverter.hpp"

namespace {

using namespace platform;

AudioFormat format(AudioCommonFormat common, double rate, std::uint32_t channels, bool interleaved) {
  // The factory's result is dereferenced unchecked, so tests pass only formats they expect make to
  // accept.
  return *AudioFormat::make(common, rate, channels, interleaved);
}

AudioPCMBuffer filled(const AudioFormat& f, const std::vector<std::vector<float>>& channels) {
  // Capacity and frame length both come from the first channel's size, so every channel given must
  // be at least that long.
  auto buffer = *AudioPCMBuffer::make(f, static_cast<std::uint32_t>(channels[0].size()));
  for (std::uint32_t c = 0; c < channels.size(); ++c) buffer.setChannelFromFloat(c, channels[c]);
  buffer.setFrameLength(static_cast<std::uint32_t>(channels[0].size()));
  return buffer;
}

std::vector<float> channel(const AudioPCMBuffer& buffer, std::uint32_t c) {
  std::vector<float> out(buffer.frameLength());
  buffer.copyChannelAsFloat(c, out.data());
  return out;
}

TEST(AudioBufferConverter, ChannelsAndSampleTypesAtOneRate) {
  const auto stereo = format(AudioCommonFormat::pcmFormatFloat32, 16000, 2, true);
  const auto monoInt16 = format(AudioCommonFormat::pcmFormatInt16, 16000, 1, false);
  const auto input = filled(stereo, {{0.5f, -1.0f, 1.0f}, {0.25f, -1.0f, 1.0f}});

  auto mono = *AudioPCMBuffer::make(monoInt16, 3);
  ASSERT_TRUE(AudioBufferConverter(stereo, monoInt16).convert(input, mono));
  EXPECT_EQ(mono.frameLength(), 3u);
  // The average of the channels; full scale clamps to the largest 16-bit sample.
  EXPECT_EQ(mono.int16ChannelData(0)[0], 12288);
  EXPECT_EQ(mono.int16ChannelData(0)[1], -32768);
  EXPECT_EQ(mono.int16ChannelData(0)[2], 32767);

  const auto stereoDouble = format(AudioCommonFormat::pcmFormatFloat64, 16000, 2, false);
  auto copied = *AudioPCMBuffer::make(stereoDouble, 3);
  // Rate and channel count match, so only the sample type changes, and these values come back
  // exactly.
  ASSERT_TRUE(AudioBufferConverter(stereo, stereoDouble).convert(input, copied));
  EXPECT_EQ(channel(copied, 1), (std::vector<float>{0.25f, -1.0f, 1.0f}));
}

TEST(AudioBufferConverter, RefusesWhatItCannotDoAndLeavesTheOutput) {
  const auto mono = format(AudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
  const auto stereo = format(AudioCommonFormat::pcmFormatFloat32, 16000, 2, false);
  const auto three = format(AudioCommonFormat::pcmFormatFloat32, 16000, 3, false);
  const auto fast = format(AudioCommonFormat::pcmFormatFloat32, 48000, 1, false);
  const auto input = filled(mono, {std::vector<float>(100, 0.1f)});

  auto small = *AudioPCMBuffer::make(fast, 200);  // 300 frames come out
  // Going from 16000 to 48000 triples 100 frames, so a capacity of 200 is too small; the refusal
  // leaves frameLength at 0.
  EXPECT_FALSE(AudioBufferConverter(mono, fast).convert(input, small));
  EXPECT_EQ(small.frameLength(), 0u);

  auto wrongFormat = *AudioPCMBuffer::make(stereo, 100);
  // The output buffer is stereo while this converter targets mono at 48000, so the mismatch is
  // refused.
  EXPECT_FALSE(AudioBufferConverter(mono, fast).convert(input, wrongFormat));
  auto threeChannels = *AudioPCMBuffer::make(three, 100);
  // Three output channels from a stereo input are refused.
  EXPECT_FALSE(AudioBufferConverter(stereo, three).convert(filled(stereo, {{0.1f}, {0.2f}}), threeChannels));

  // A rate the rate converter does not take: 16000 times the frames for a 1 Hz source.
  const auto crawl = format(AudioCommonFormat::pcmFormatFloat32, 1, 1, false);
  auto large = *AudioPCMBuffer::make(mono, 1'000'000);
  // 10 frames at 1 Hz would become 160000 frames, which fit in the million-frame buffer, so the
  // refusal comes from the rate alone.
  EXPECT_FALSE(AudioBufferConverter(crawl, mono).convert(filled(crawl, {std::vector<float>(10, 0.1f)}), large));
  EXPECT_EQ(large.frameLength(), 0u);
}

}  // namespace
