#include <gtest/gtest.h>

#include "Platform/Files/FileError.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox::pockettts;
using Cloner = PocketTtsVoiceCloner;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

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
          auto* memory = new std::uint16_t[125 * 2048]();
          output = std::make_shared<MLMultiArray>(memory, std::vector<std::int64_t>{1, 125, 1024}, type,
                                                  std::vector<std::int64_t>{125 * 2048, 2048, 1},
                                                  [](void* bytes) { delete[] static_cast<std::uint16_t*>(bytes); });
        } else {
          output = MLMultiArray::make({1, 125, 1024}, type);
        }
        for (std::int64_t f = 0; f < 125; ++f) {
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
  EXPECT_EQ(pocketErrorText([&] { Cloner::cloneVoice(std::vector<float>(23999), *encoder, std::nullopt); }),
            "Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
  const auto second = Cloner::cloneVoice(std::vector<float>(24000), *encoder, std::nullopt);
  EXPECT_EQ(second.promptLength, 13);
  EXPECT_EQ(second.audioPrompt.size(), 13u * 1024);
  EXPECT_FALSE(second.cacheSnapshot);
  EXPECT_FLOAT_EQ(second.audioPrompt[12 * 1024 + 5], clonerValue(12, 5));
  EXPECT_EQ(Cloner::cloneVoice(std::vector<float>(30 * 24000), *encoder, std::nullopt).promptLength, 125);

  const auto padded = Cloner::cloneVoice(std::vector<float>(24000 * 3), *clonerEncoder(folder.path(), true), std::nullopt);
  EXPECT_EQ(padded, Cloner::cloneVoice(std::vector<float>(24000 * 3), *encoder, std::nullopt));
  EXPECT_EQ(pocketErrorText([&] { Cloner::loadAudio(folder.path() / "missing.wav"); }).rfind("Failed to load audio file: ", 0), 0u);
}

TEST(PocketTtsVoiceCloner, ReprojectsThroughBothMatrices) {
  Cloner::SpeakerProjection projection{std::vector<float>(32768), std::vector<float>(32768)};
  for (std::size_t i = 0; i < 32768; ++i) {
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
  EXPECT_FALSE(pocketErrorText([&] { Cloner::reproject(conditioning, 2, Cloner::SpeakerProjection{}); }).empty());
}

TEST(PocketTtsVoiceCloner, SavesAndLoadsVoiceFiles) {
  testsupport::TemporaryDirectory folder;
  PocketTtsVoiceData voice{std::vector<float>(13 * 1024, 0.25f), 13, std::nullopt};
  Cloner::saveVoice(voice, folder.path() / "me.voice");
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "me.voice"), 53248u);
  EXPECT_EQ(Cloner::loadVoice(folder.path() / "me.voice"), voice);

  struct Row {
    std::size_t bytes;
    std::string error;
  };
  for (const auto& row : std::vector<Row>{{4095, "Invalid voice file size: 4095 bytes (not divisible by embedding dim 1024)"},
                                          {0, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
                                          {516096, "Voice file too large: 126 frames (max 125)"}}) {
    EXPECT_EQ(pocketErrorText([&] { Cloner::voiceFromBytes(std::string(row.bytes, '\0'), "v"); }), row.error);
  }
  EXPECT_EQ(Cloner::voiceFromBytes(std::string(4099, '\0'), "v").promptLength, 1);

  // A preset voice has no prompt to save: refused, and the file in place stays.
  const PocketTtsVoiceData preset{{}, 0, PocketTtsVoiceCacheSnapshot{}};
  EXPECT_FALSE(pocketErrorText([&] { Cloner::saveVoice(preset, folder.path() / "me.voice"); }).empty());
  EXPECT_FALSE(pocketErrorText([&] {
                 Cloner::saveVoice(PocketTtsVoiceData{std::vector<float>(1000), 1, std::nullopt}, folder.path() / "x.voice");
               }).empty());
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "me.voice"), 53248u);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "x.voice"));
}

TEST(PocketTtsVoiceCloner, LoadsOnlyRegularVoiceFilesWithinTheLimitAndRefusesTheRestBeforeReading) {
  testsupport::TemporaryDirectory folder;
  const testsupport::SpecialFiles special(folder.path());
  auto rows = special.entries();
  // Holes only: reading it whole would take seconds and gigabytes before the frame count.
  rows.push_back({"4 GiB voice", special.sparse("huge.voice", std::uintmax_t{4} << 30),
                  std::make_error_code(std::errc::file_too_large)});
  rows.push_back({"one byte over the limit", special.sparse("over.voice", Cloner::maxVoiceFileBytes + 1),
                  std::make_error_code(std::errc::file_too_large)});
  for (const auto& row : rows) {
    const auto error = testsupport::expectError<platform::FileError>([&] { Cloner::loadVoice(row.path); });
    if (!error) {
      ADD_FAILURE() << row.name << " was read";
      continue;
    }
    EXPECT_EQ(error->code(), row.reason) << row.name;
  }
  EXPECT_FALSE(special.fifoWaitedOn());
  // The largest valid file: 125 frames and the 3 trailing bytes that are ignored.
  EXPECT_EQ(Cloner::loadVoice(special.sparse("full.voice", Cloner::maxVoiceFileBytes)).promptLength, 125);
}

}  // namespace
