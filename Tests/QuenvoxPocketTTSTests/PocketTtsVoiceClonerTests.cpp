/*
 * Checks voice cloning and voice files. An encoder bundle returns 125 frames of 1024 values, each
 * value naming its frame, so tests can see which frames cloneVoice keeps. The encoder's output is
 * either dense float32 or float16 with padded rows, and both must yield the same voice. reproject
 * is checked against a hand-computed two-matrix product. Saving, loading and byte parsing are
 * checked for round trips, size rules and refusals. For loadVoice, special and sparse files with a
 * read watch show that bad files are refused from their size before any byte is read.
 */
#include <gtest/gtest.h>

#include "Platform/Files/FileError.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ReadWatch.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox::pockettts;
using Cloner = PocketTtsVoiceCloner;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// The integer part is the frame and the fraction comes from d % 64, so frame 12, d 5 gives 12 +
// 5/4 = 13.25. Every value is a multiple of 0.25 below 140, exact in float16 too.
float clonerValue(std::int64_t frame, std::int64_t d) { return static_cast<float>(frame) + static_cast<float>(d % 64) / 4.0f; }

// An encoder double with 125 frames: dense float32, or float16 with padded frames.
std::shared_ptr<platform::MLModel> clonerEncoder(const std::filesystem::path& folder, bool halfAndPadded) {
  const auto type = halfAndPadded ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
  const auto bundle = testsupport::writeBundle(
      folder, halfAndPadded ? "enc16.mlmodelc" : "enc32.mlmodelc", {testsupport::arrayFeature("audio", {1, 1, 240000})},
      {testsupport::arrayFeature("conditioning", {1, 125, 1024}, type)},
      [halfAndPadded, type](const platform::FunctionModelCall&) {
        std::shared_ptr<MLMultiArray> output;
        if (halfAndPadded) {
          // Each frame's row is 2048 halves long but only the first 1024 are used. The strides
          // {125*2048, 2048, 1} skip the padding, and the deleter frees the raw buffer when the
          // last array reference goes.
          auto* memory = new std::uint16_t[125 * 2048]();
          output = std::make_shared<MLMultiArray>(memory, std::vector<std::int64_t>{1, 125, 1024}, type,
                                                  std::vector<std::int64_t>{125 * 2048, 2048, 1},
                                                  [](void* bytes) { delete[] static_cast<std::uint16_t*>(bytes); });
        } else {
          output = MLMultiArray::make({1, 125, 1024}, type);
        }
        for (std::int64_t f = 0; f < 125; ++f) {
          // The index f*1024 + d is the logical element index, so both layouts receive the same
          // values despite the padding.
          for (std::int64_t d = 0; d < 1024; ++d) output->setValue(f * 1024 + d, clonerValue(f, d));
        }
        std::map<std::string, platform::MLFeatureValue> outputs;
        outputs.emplace("conditioning", platform::MLFeatureValue(output));
        return outputs;
      });
  return platform::MLModel::load(bundle);
}

TEST(PocketTtsVoiceCloner, KeepsTheFramesThatCoverTheRecording) {
  testsupport::TemporaryDirectory folder;
  const auto encoder = clonerEncoder(folder.path(), false);
  // 23999 samples fall short of the minimum even though the message rounds them to 1.0s.
  EXPECT_EQ(pocketErrorText([&] { Cloner::cloneVoice(std::vector<float>(23999), *encoder, std::nullopt); }),
            "Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
  // One second of audio keeps 13 of the 125 frames, with no cache snapshot. Frame 12 in the copy
  // still holds encoder frame 12's values.
  const auto second = Cloner::cloneVoice(std::vector<float>(24000), *encoder, std::nullopt);
  EXPECT_EQ(second.promptLength, 13);
  EXPECT_EQ(second.audioPrompt.size(), 13u * 1024);
  EXPECT_FALSE(second.cacheSnapshot);
  EXPECT_FLOAT_EQ(second.audioPrompt[12 * 1024 + 5], clonerValue(12, 5));
  // Thirty seconds is longer than the encoder input covers, so all 125 frames are kept and no
  // more.
  EXPECT_EQ(Cloner::cloneVoice(std::vector<float>(30 * 24000), *encoder, std::nullopt).promptLength, 125);

  const auto padded = Cloner::cloneVoice(std::vector<float>(24000 * 3), *clonerEncoder(folder.path(), true), std::nullopt);
  // The padded float16 output must give exactly the same voice as the dense float32 one, so the
  // strides are honoured and no precision is lost.
  EXPECT_EQ(padded, Cloner::cloneVoice(std::vector<float>(24000 * 3), *encoder, std::nullopt));
  // rfind(prefix, 0) == 0 checks that the message starts with the prefix, whatever path follows.
  EXPECT_EQ(pocketErrorText([&] { Cloner::loadAudio(folder.path() / "missing.wav"); }).rfind("Failed to load audio file: ", 0), 0u);
}

// Expected values are built by hand. Each frame's 1024 values are multiplied by
// encoderRecoverPinv, read as 1024 x 32 at index 32*d + k, to get 32 latents. Those are multiplied
// by targetProj, read the same way at 32*j + k, for output column j. Columns 0, 511 and 1023 are
// compared within 1e-2.
TEST(PocketTtsVoiceCloner, ReprojectsThroughBothMatrices) {
  Cloner::SpeakerProjection projection{std::vector<float>(32768), std::vector<float>(32768)};
  for (std::size_t i = 0; i < 32768; ++i) {
    // The patterned values in [-0.5, 0.5) keep the products from cancelling to zero.
    projection.encoderRecoverPinv[i] = static_cast<float>((i * 7) % 13) / 13.0f - 0.5f;
    projection.targetProj[i] = static_cast<float>((i * 5) % 11) / 11.0f - 0.5f;
  }
  std::vector<float> conditioning(2 * 1024);
  for (std::size_t i = 0; i < conditioning.size(); ++i) conditioning[i] = static_cast<float>(i % 17) / 17.0f;
  const auto result = Cloner::reproject(conditioning, 2, projection);
  ASSERT_EQ(result.size(), conditioning.size());
  for (int f = 0; f < 2; ++f) {
    double latent[32] = {};
    for (int k = 0; k < 32; ++k) {
      for (int d = 0; d < 1024; ++d) latent[k] += conditioning[static_cast<std::size_t>(f * 1024 + d)] * projection.encoderRecoverPinv[static_cast<std::size_t>(32 * d + k)];
    }
    for (int j : {0, 511, 1023}) {
      double expected = 0;
      for (int k = 0; k < 32; ++k) expected += latent[k] * projection.targetProj[static_cast<std::size_t>(32 * j + k)];
      EXPECT_NEAR(result[static_cast<std::size_t>(f * 1024 + j)], expected, 1e-2) << f << "," << j;
    }
  }
  // An empty projection must throw rather than produce output.
  EXPECT_FALSE(pocketErrorText([&] { Cloner::reproject(conditioning, 2, Cloner::SpeakerProjection{}); }).empty());
}

TEST(PocketTtsVoiceCloner, SavesAndLoadsVoiceFiles) {
  testsupport::TemporaryDirectory folder;
  PocketTtsVoiceData voice{std::vector<float>(13 * 1024, 0.25f), 13, std::nullopt};
  Cloner::saveVoice(voice, folder.path() / "me.voice");
  // 13 frames x 1024 floats x 4 bytes = 53248 bytes, with nothing else in the file.
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "me.voice"), 53248u);
  EXPECT_EQ(Cloner::loadVoice(folder.path() / "me.voice"), voice);

  struct Row {
    std::size_t bytes;
    std::string error;
  };
  // Size is judged in whole floats. 4095 bytes hold 1023 floats, not a multiple of 1024. Zero
  // bytes are refused with the same message. 516096 bytes are 126 frames, one over the limit.
  for (const auto& row : std::vector<Row>{{4095, "Invalid voice file size: 4095 bytes (not divisible by embedding dim 1024)"},
                                          {0, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
                                          {516096, "Voice file too large: 126 frames (max 125)"}}) {
    EXPECT_EQ(pocketErrorText([&] { Cloner::voiceFromBytes(std::string(row.bytes, '\0'), "v"); }), row.error);
  }
  // 4099 bytes hold 1024 floats plus 3 bytes, so the trailing bytes are ignored and one frame
  // loads.
  EXPECT_EQ(Cloner::voiceFromBytes(std::string(4099, '\0'), "v").promptLength, 1);

  // A preset voice has no prompt to save: refused, and the file in place stays.
  const PocketTtsVoiceData preset{{}, 0, PocketTtsVoiceCacheSnapshot{}};
  // A voice whose data and promptLength disagree (1000 floats for one frame) is refused too, and
  // no file is created.
  EXPECT_FALSE(pocketErrorText([&] { Cloner::saveVoice(preset, folder.path() / "me.voice"); }).empty());
  EXPECT_FALSE(pocketErrorText([&] {
                 Cloner::saveVoice(PocketTtsVoiceData{std::vector<float>(1000), 1, std::nullopt}, folder.path() / "x.voice");
               }).empty());
  // The refused saves left the earlier 53248-byte file as it was.
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "me.voice"), 53248u);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "x.voice"));
}

TEST(PocketTtsVoiceCloner, LoadsOnlyRegularVoiceFilesAndJudgesTheirSizeBeforeReading) {
  testsupport::TemporaryDirectory folder;
  const testsupport::SpecialFiles special(folder.path());
  // Each special file is refused with the FileError code its row expects, and the row name marks a
  // failure.
  for (const auto& row : special.entries()) {
    const auto error = testsupport::expectError<platform::FileError>([&] { Cloner::loadVoice(row.path); });
    EXPECT_EQ(error->code(), row.reason) << row.name;
  }
  // No attempt blocked waiting on the FIFO.
  EXPECT_FALSE(special.fifoWaitedOn());

  // Around the largest valid file (125 frames and 3 ignored trailing bytes), and 4 GiB: each
  // refused from its size without a byte read.
  const std::string invalidSize = " bytes (not divisible by embedding dim 1024)";
  // 512004 and 516100 bytes leave 128001 and 129025 floats, not multiples of 1024. 516096 to
  // 516099 bytes hold 129024 floats, 126 frames. 4 GiB holds 1048576 frames, and 4 GiB + 4 is one
  // float past a frame.
  const std::pair<std::uintmax_t, std::string> rows[] = {
      {512004, "Invalid voice file size: 512004" + invalidSize},
      {516095, "Invalid voice file size: 516095" + invalidSize},
      {516096, "Voice file too large: 126 frames (max 125)"},
      {516099, "Voice file too large: 126 frames (max 125)"},
      {516100, "Invalid voice file size: 516100" + invalidSize},
      {std::uintmax_t{4} << 30, "Voice file too large: 1048576 frames (max 125)"},
      {(std::uintmax_t{4} << 30) + 4, "Invalid voice file size: 4294967300" + invalidSize},
  };
  for (const auto& [bytes, message] : rows) {
    // Sparse files reach these sizes without writing the bytes, so 4 GiB costs no disk.
    const auto file = special.sparse(std::to_string(bytes) + ".voice", bytes);
    testsupport::ReadWatch watch(file);
    EXPECT_EQ(pocketErrorText([&] { Cloner::loadVoice(file); }), message) << bytes;
    EXPECT_FALSE(watch.fileWasRead()) << bytes;
  }
  const auto full = special.sparse("full.voice", 512003);
  testsupport::ReadWatch watch(full);
  // 512003 bytes hold exactly 125 frames plus 3 ignored bytes, the largest file accepted.
  EXPECT_EQ(Cloner::loadVoice(full).promptLength, 125);
  EXPECT_TRUE(watch.fileWasRead());  // so the watch can tell that a refused file was not read
}

}  // namespace
