#include <gtest/gtest.h>

#include "QuenvoxASRTests/LongAudio/LongAudioFixture.hpp"

namespace quenvox {
namespace {

using longaudiotest::framesPerMinute;
using V = AsrModelVersion;

class ParallelChunkDecodingTest : public longaudiotest::LongAudioTest {};

TEST_F(ParallelChunkDecodingTest, FrameCodedAudioOfOneToTenMinutesGivesItsGroundTruth) {
  // v2 chunks carry mel context on a regular grid; v3 chunks start in pauses and the last one
  // borrows audio before its start.
  struct Case {
    V version;
    std::int64_t frames;
    std::uint32_t seed;
  };
  const Case cases[] = {{V::v2, framesPerMinute, 1}, {V::v3, 3 * framesPerMinute, 2}, {V::v2, 10 * framesPerMinute, 3},
                        {V::v3, 10 * framesPerMinute, 4}};
  for (const auto& c : cases) {
    auto manager = this->manager(c.version);
    const auto truth = speech(c.frames, c.version, c.seed);
    const auto audio = testsupport::frameCodedAudio(truth);
    TdtDecoderState state(2);
    const auto result = manager->transcribe(audio, state);
    EXPECT_EQ(ids(result), testsupport::codedTokens(truth)) << name(c.version) << ", " << c.frames << " frames";
    EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(audio.size()) / 16000);
  }
}

}  // namespace
}  // namespace quenvox
