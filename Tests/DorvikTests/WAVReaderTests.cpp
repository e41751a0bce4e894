/*
 * Tests WAVReader::samples16kMono, which takes the bytes of a whole WAV file and returns its
 * samples as floats, or throws a WAVError. Files come from WavBuilder, which lays out RIFF chunks
 * with a pad byte after odd-sized bodies, or are spelled out byte by byte when a header must be
 * malformed. errorOf runs the reader and gives back the error it threw, so each rejection case
 * compares one value with the expected WAVError.
 */
#include "Dorvik/WAVReader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Dorvik/WAVError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/WavBuilder.hpp"

using dorvik::WAVError;
using testsupport::le16;
using testsupport::le32;
using testsupport::WavBuilder;
namespace WAVReader = dorvik::WAVReader;

namespace {

// The 16-byte fmt body for PCM: format 1, 1 channel, 16000 Hz, 32000 bytes per second (16000 × 2),
// block align 2, 16 bits.
std::string fmt16kMono() { return le16(1) + le16(1) + le32(16000) + le32(32000) + le16(2) + le16(16); }

std::optional<WAVError> errorOf(const std::string& bytes) {
  return testsupport::expectError<WAVError>([&] { WAVReader::samples16kMono(bytes); });
}

TEST(WAVReader, ConvertsSixteenBitSamplesToFloats) {
  const std::vector<std::int16_t> samples{0, 1, -32768, 32767, -1};
  const auto out = WAVReader::samples16kMono(WavBuilder::pcm16kMono(samples));
  // Each sample is divided by 32768, so -32768 maps exactly to -1.0 while 32767 stops just short
  // of 1.0.
  EXPECT_EQ(out, (std::vector<float>{0.0f, 1.0f / 32768, -1.0f, 32767.0f / 32768, -1.0f / 32768}));

  // The bytes 0x00 0x80 are -1.0, 0xFF 0x7F are 32767/32768.
  const auto raw = WavBuilder().format(1, 1, 16000, 16).chunk("data", std::string("\x00\x80\xFF\x7F", 4)).bytes();
  EXPECT_EQ(WAVReader::samples16kMono(raw), (std::vector<float>{-1.0f, 32767.0f / 32768}));
}

TEST(WAVReader, AFortyFourByteFileWithAnEmptyDataChunkHasNoSamples) {
  const auto bytes = WavBuilder::pcm16kMono({});
  // 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header make 44.
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_TRUE(WAVReader::samples16kMono(bytes).empty());
}

TEST(WAVReader, SkipsOtherChunksWithTheirPadByteAndReadsOnlyTheFirstDataChunk) {
  const std::vector<std::int16_t> first{100, -100}, second{7};
  const auto bytes = WavBuilder()
                         .chunk("LIST", "odd")  // 3 bytes and a pad byte
                         .format(1, 1, 16000, 16)
                         .chunk("fact", std::string(5, 'x'))
                         .data(first)
                         .data(second)
                         .bytes();
  // The LIST and fact bodies are skipped together with their pad bytes, and the second data chunk
  // is never read.
  EXPECT_EQ(WAVReader::samples16kMono(bytes), (std::vector<float>{100.0f / 32768, -100.0f / 32768}));
}

TEST(WAVReader, ADataChunkLongerThanTheFileYieldsTheSamplesPresent) {
  // Declares 1000 bytes, holds two samples and one stray byte.
  const auto bytes = WavBuilder().format(1, 1, 16000, 16).chunk("data", std::string("\x01\x00\x02\x00\x03", 5), 1000).bytes();
  // The declared length runs past the end of the file, so the reader keeps only the whole samples
  // present and drops the odd trailing byte.
  EXPECT_EQ(WAVReader::samples16kMono(bytes.substr(0, bytes.size() - 1)),  // without the builder's pad byte
            (std::vector<float>{1.0f / 32768, 2.0f / 32768}));
  const auto huge = WavBuilder().format(1, 1, 16000, 16).chunk("data", le16(5), 0xFFFFFFFF).bytes();
  // Even the largest 32-bit size is cut back to the two bytes actually there, one sample.
  EXPECT_EQ(WAVReader::samples16kMono(huge), (std::vector<float>{5.0f / 32768}));
}

TEST(WAVReader, ChunkSizesThatWouldWrapAThirtyTwoBitOffsetEndTheWalk) {
  // After the fmt chunk (offset 12, 24 bytes) comes a chunk at 36 whose size would carry a
  // 32-bit offset round to 24, back into the fmt chunk, again and again.
  const std::uint32_t wrapsTo24 = 0xFFFFFFFFu - 36 - 8 + 24 + 1;
  const auto looping = WavBuilder().format(1, 1, 16000, 16).chunk("junk", "", wrapsTo24).bytes();
  // The walk stops rather than revisiting fmt, so the file is reported without a data chunk.
  EXPECT_EQ(errorOf(looping), WAVError::missingChunk("data"));
  for (const std::uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u}) {
    const auto bytes = WavBuilder().chunk("junk", "", size).format(1, 1, 16000, 16).data(std::vector<std::int16_t>{1}).bytes();
    // A junk chunk this large placed first ends the walk before fmt is reached.
    EXPECT_EQ(errorOf(bytes), WAVError::missingChunk("fmt ")) << size;
  }
}

TEST(WAVReader, RejectsWhatIsNotSixteenKilohertzMonoSixteenBitPCM) {
  struct Case {
    const char* what;
    std::string bytes;
    WAVError expected;
  };
  const std::vector<std::int16_t> one{1};
  const Case cases[] = {
      {"too short", "RIFF\0\0\0\0WAV", WAVError::notRIFFWave()},
      {"not RIFF", "RIFX" + le32(4) + "WAVE" + "fmt " + le32(16) + fmt16kMono(), WAVError::notRIFFWave()},
      {"not WAVE", "RIFF" + le32(4) + "AVI " + "fmt " + le32(16) + fmt16kMono(), WAVError::notRIFFWave()},
      {"header only", "RIFF" + le32(4) + "WAVE" + "fmt ", WAVError::missingChunk("fmt ")},
      {"fmt size below 16", WavBuilder().chunk("fmt ", fmt16kMono().substr(0, 14)).data(one).bytes(),
       WAVError::unsupportedFormat("short fmt chunk")},
      {"fmt body cut off", "RIFF" + le32(4) + "WAVE" + "fmt " + le32(16) + fmt16kMono().substr(0, 10),
       WAVError::unsupportedFormat("short fmt chunk")},
      {"data before fmt", WavBuilder().data(one).format(1, 1, 16000, 16).bytes(), WAVError::missingChunk("fmt ")},
      {"no data", WavBuilder().format(1, 1, 16000, 16).chunk("LIST", "abcd").bytes(), WAVError::missingChunk("data")},
      {"no fmt", WavBuilder().chunk("LIST", "abcd").bytes(), WAVError::missingChunk("fmt ")},
      {"44.1 kHz stereo", WavBuilder().format(1, 2, 44100, 16).data(one).bytes(),
       WAVError::unsupportedFormat("need 16 kHz mono 16-bit PCM, got 44100 Hz, 2 ch, 16 bit, format 1")},
      {"float samples", WavBuilder().format(3, 1, 16000, 32).data(one).bytes(),
       WAVError::unsupportedFormat("need 16 kHz mono 16-bit PCM, got 16000 Hz, 1 ch, 32 bit, format 3")},
      {"8-bit", WavBuilder().format(1, 1, 16000, 8).data(one).bytes(),
       WAVError::unsupportedFormat("need 16 kHz mono 16-bit PCM, got 16000 Hz, 1 ch, 8 bit, format 1")},
  };
  // what labels a failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.bytes), c.expected) << c.what;
}

TEST(WAVError, EqualityComparesCaseAndTextAndDescriptionsNameTheProblem) {
  EXPECT_EQ(WAVError::missingChunk("data"), WAVError::missingChunk("data"));
  EXPECT_NE(WAVError::missingChunk("data"), WAVError::missingChunk("fmt "));
  EXPECT_NE(WAVError::missingChunk("x"), WAVError::unsupportedFormat("x"));
  // The chunk name appears quoted in the description, and what() carries the same wording.
  EXPECT_EQ(WAVError::missingChunk("data").localizedDescription(), "WAV file without a \"data\" chunk");
  EXPECT_STREQ(WAVError::unsupportedFormat("short fmt chunk").what(), "Unsupported WAV format: short fmt chunk");
}

}  // namespace
