/*
 * Tests check how SafetensorsFile reads the 8-byte header length, the JSON header and the raw
 * data, then its typed readers and its folding of shapes into tables. They then check
 * ChatterboxTables loading tables and voice files and validating their sizes against a config.
 * Each failure is asserted through its localized message, which carries the "Chatterbox asset is
 * malformed: " prefix and names the file or tensor.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "ChatterboxFixtures.hpp"
#include "Platform/Core/JSONError.hpp"
#include "Quenvox/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "Quenvox/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace chatterboxtest;
using quenvox::ChatterboxError;
using quenvox::ChatterboxTables;
using quenvox::chatterbox::SafetensorsFile;
using testsupport::expectError;

// Yields the localized ChatterboxError message, or "(returned)" when `call` does not throw.
std::string tablesMessage(const std::function<void()>& call) {
  return expectError<ChatterboxError>(call, &ChatterboxError::localizedDescription).value_or("(returned)");
}

TEST(SafetensorsFile, RefusesBadFilesWithTheirNames) {
  const std::string prefix = "Chatterbox asset is malformed: ";
  // A header length near the top of the signed 64-bit range, followed by only two bytes of JSON,
  // must be refused as a bad header rather than read.
  const std::string huge = [] {
    std::string bytes(8, '\xFF');
    bytes[7] = '\x7F';  // 2^63 - 1
    return bytes + "{}";
  }();
  // Left open so each case appends its own data_offsets and the closing braces.
  const std::string entry = R"({"x":{"dtype":"F32","shape":[1],"data_offsets":)";
  const struct {
    std::string name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"seven bytes", std::string(7, '\0'), "t.safetensors: truncated header"},
      {"header length 2^63-1", huge, "t.safetensors: bad JSON header"},
      {"header past the end", std::string("\x03\0\0\0\0\0\0\0", 8) + "{}", "t.safetensors: bad JSON header"},
      {"negative header length", std::string(8, '\xFF') + "{}", "t.safetensors: bad JSON header"},
      {"header not an object", safetensorsWithHeader("[1, 2]", ""), "t.safetensors: bad JSON header"},
      {"three offsets", safetensorsWithHeader(entry + "[0, 4, 4]}}", std::string(4, '\0')), "t.safetensors: entry x"},
      {"end one past the data", safetensorsWithHeader(entry + "[0, 5]}}", std::string(4, '\0')), "t.safetensors: entry x"},
      {"end before begin", safetensorsWithHeader(entry + "[3, 2]}}", std::string(4, '\0')), "t.safetensors: entry x"},
      {"negative dimension",
       safetensorsWithHeader(R"({"x":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", std::string(4, '\0')),
       "t.safetensors: entry x"},
      {"dtype not text",
       safetensorsWithHeader(R"({"x":{"dtype":7,"shape":[1],"data_offsets":[0,4]}})", std::string(4, '\0')),
       "t.safetensors: entry x"},
      {"entry not an object", safetensorsWithHeader(R"({"x":3})", ""), "t.safetensors: entry x"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The second argument is the display name that prefixes every message.
    EXPECT_EQ(tablesMessage([&] { SafetensorsFile(test.bytes, "t.safetensors"); }), prefix + test.message);
  }
}

TEST(SafetensorsFile, HeaderThatIsNotJsonFailsWithTheJsonError) {
  // Text that does not parse surfaces as the platform JSONError, not wrapped in ChatterboxError.
  EXPECT_EQ(expectError<platform::JSONError>(
                [] { SafetensorsFile(safetensorsWithHeader("{\"x\": ", ""), "t.safetensors"); }, &platform::JSONError::kind),
            platform::JSONError::Kind::dataCorrupted);
}

TEST(SafetensorsFile, ReadsTheThreeTypesAndRefusesTheRest) {
  const SafetensorsFile file(safetensors({f32("a", {2, 3}, {1, 2, 3, 4, 5, 6}), f16("h", {3}, {0.5f, -2, 1024}),
                                          i32("n", {1, 2}, {-7, 9}), Tensor{"odd", "F16", {3}, std::string(5, '\0')},
                                          Tensor{"b", "BF16", {2}, std::string(4, '\0')},
                                          Tensor{"wide", "I64", {1}, std::string(8, '\0')},
                                          f32("none", {0}, {}), i32("nothing", {0}, {})}),
                             "v.safetensors");
  EXPECT_EQ(file.floatValues("a"), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  // F16 values 0.5, -2 and 1024 are exactly representable and so come back unchanged as floats.
  EXPECT_EQ(file.floatValues("h"), (std::vector<float>{0.5f, -2, 1024}));
  EXPECT_EQ(file.int32Values("n"), (std::vector<std::int32_t>{-7, 9}));
  EXPECT_EQ(file.entry("a").shape, (std::vector<std::int64_t>{2, 3}));
  EXPECT_TRUE(file.floatValues("none").empty());
  EXPECT_TRUE(file.int32Values("nothing").empty());

  const std::string prefix = "Chatterbox asset is malformed: ";
  EXPECT_EQ(tablesMessage([&] { file.floatValues("odd"); }), prefix + "tensor 'odd': 5 bytes not 2-aligned");
  EXPECT_EQ(tablesMessage([&] { file.floatValues("b"); }), prefix + "tensor 'b': unsupported dtype BF16");
  // floatValues reads only F32 and F16, so an I32 tensor is refused, just as int32Values refuses
  // anything but I32.
  EXPECT_EQ(tablesMessage([&] { file.floatValues("n"); }), prefix + "tensor 'n': unsupported dtype I32");
  EXPECT_EQ(tablesMessage([&] { file.int32Values("wide"); }), prefix + "tensor 'wide': expected I32, got I64");
  EXPECT_EQ(tablesMessage([&] { file.int32Values("a"); }), prefix + "tensor 'a': expected I32, got F32");
  EXPECT_EQ(tablesMessage([&] { file.entry("text_emb"); }), prefix + "missing tensor 'text_emb'");
}

TEST(SafetensorsFile, MetadataOnlyOpensEmpty) {
  // The `__metadata__` key is skipped and never becomes an entry.
  const SafetensorsFile file(safetensorsWithHeader(R"({"__metadata__":{"format":"pt"}})", ""), "m.safetensors");
  EXPECT_TRUE(file.entries().empty());
  EXPECT_EQ(tablesMessage([&] { file.table("text_emb"); }), "Chatterbox asset is malformed: missing tensor 'text_emb'");
}

TEST(SafetensorsFile, TableShapes) {
  const struct {
    std::vector<std::int64_t> shape;
    std::int64_t rows, cols;
  } cases[] = {
      {{6, 4}, 6, 4}, {{1, 3, 8}, 3, 8}, {{2, 3, 4}, 6, 4}, {{1, 24}, 1, 24}, {{24}, 1, 24}, {{1, 1, 6, 4}, 6, 4},
  };
  // All leading dimensions fold into rows and the last becomes cols. For example, {2, 3, 4} gives
  // 6 rows of 4, and {24} gives 1 row of 24.
  for (const auto& test : cases) {
    const SafetensorsFile file(safetensors({f32("t", test.shape, ramp(24, 0))}), "s.safetensors");
    const auto table = file.table("t");
    EXPECT_EQ(table.rows, test.rows);
    EXPECT_EQ(table.cols, test.cols);
    EXPECT_EQ(table.values.size(), 24u);
  }
  // A scalar shape and {1, 1} both read as a single 1 × 1 value.
  for (const auto& shape : {std::vector<std::int64_t>{}, std::vector<std::int64_t>{1, 1}}) {
    const auto table = SafetensorsFile(safetensors({f32("t", shape, {5})}), "s.safetensors").table("t");
    EXPECT_EQ(table.rows, 1);
    EXPECT_EQ(table.cols, 1);
  }
  const SafetensorsFile bad(safetensors({f32("short", {3, 4}, ramp(11, 0)),
                                         f32("huge", {std::numeric_limits<std::int64_t>::max(), 2, 2}, {1})}),
                            "s.safetensors");
  // {3, 4} needs 12 values but 11 are stored.
  EXPECT_EQ(tablesMessage([&] { bad.table("short"); }), "Chatterbox asset is malformed: tensor 'short' shape/data mismatch");
  // The product of the dimensions overflows int64, and that is reported before the data size is
  // compared.
  EXPECT_EQ(tablesMessage([&] { bad.table("huge"); }), "Chatterbox asset is malformed: tensor 'huge': shape overflow");
}

TEST(ChatterboxTables, LoadsAndValidatesTablesAndVoice) {
  testsupport::TemporaryDirectory folder;
  const auto config = smallConfig();
  writeFile(folder.path() / "tables.safetensors", safetensors(tablesTensors(config)));
  writeFile(folder.path() / "voice.safetensors", safetensors(voiceTensors(config, 34, 100)));
  const auto tables = ChatterboxTables::load(folder.path() / "tables.safetensors");
  const auto voice = ChatterboxTables::loadVoice(folder.path() / "voice.safetensors");
  EXPECT_EQ(tables.textEmb.rows, 2454);
  EXPECT_EQ(tables.speechPos.rows, 1024);
  EXPECT_EQ(tables.textEmb.row(7)[1], 7 + 1 / 16.0f);
  EXPECT_EQ(voice.condEmb.rows, 34);
  EXPECT_EQ(voice.promptFeat.rows, 200);
  EXPECT_EQ(voice.promptTokens.size(), 100u);
  EXPECT_EQ(voice.embedding.size(), 192u);
  // Validation passes against the small config the fixtures were built for, and fails against the
  // default geometry.
  ChatterboxTables::validate(tables, voice, config);
  EXPECT_EQ(tablesMessage([&] { ChatterboxTables::validate(tables, voice); }),
            "Chatterbox asset is malformed: tables dimensions mismatch")
      << "the published geometry is 1024 wide";

  // Copies the voice, applies one change and returns the message validate raises.
  const auto voiceMismatch = [&](auto change) {
    auto changed = voice;
    change(changed);
    return tablesMessage([&] { ChatterboxTables::validate(tables, changed, config); });
  };
  const std::string voiceError = "Chatterbox asset is malformed: voice dimensions mismatch";
  EXPECT_EQ(voiceMismatch([](auto& v) { v.promptTokens.push_back(1); }), voiceError) << "200 frames need 100 tokens";
  // 1002 frames with 501 tokens keep the two-to-one ratio yet are still refused.
  EXPECT_EQ(voiceMismatch([](auto& v) {
              v.promptFeat.rows = 1002;
              v.promptTokens.resize(501);
            }),
            voiceError);
  EXPECT_EQ(voiceMismatch([](auto& v) { v.embedding.pop_back(); }), voiceError);
  EXPECT_EQ(voiceMismatch([](auto& v) { v.condEmb.cols = 7; }), voiceError);
  EXPECT_EQ(voiceMismatch([](auto& v) { v.promptFeat.cols = 81; }), voiceError);

  auto shortText = tables;
  // One text-embedding row short of the config's 2454 is enough to refuse the tables.
  shortText.textEmb.rows = 2453;
  EXPECT_EQ(tablesMessage([&] { ChatterboxTables::validate(shortText, voice, config); }),
            "Chatterbox asset is malformed: tables dimensions mismatch");
}

TEST(ChatterboxTables, VoiceReadErrorsNameTheTensor) {
  testsupport::TemporaryDirectory folder;
  auto tensors = voiceTensors(smallConfig(), 34, 3);
  // The third voice tensor is replaced by an I64 prompt_token, which loadVoice refuses, naming the
  // tensor.
  tensors[2] = Tensor{"prompt_token", "I64", {3}, std::string(24, '\0')};
  writeFile(folder.path() / "voice.safetensors", safetensors(tensors));
  EXPECT_EQ(tablesMessage([&] { ChatterboxTables::loadVoice(folder.path() / "voice.safetensors"); }),
            "Chatterbox asset is malformed: tensor 'prompt_token': expected I32, got I64");
  // Prompt tokens index the flow model's speech-token table: one past its end is refused.
  for (const std::int32_t token : {-1, 6561}) {
    std::string bytes(12, '\0');
    // Writes the token into the third of three I32 slots, at byte offset 8, with the first two
    // left at zero.
    std::memcpy(bytes.data() + 8, &token, sizeof token);
    tensors[2] = Tensor{"prompt_token", "I32", {3}, bytes};
    writeFile(folder.path() / "voice.safetensors", safetensors(tensors));
    EXPECT_EQ(tablesMessage([&] { ChatterboxTables::loadVoice(folder.path() / "voice.safetensors"); }),
              "Chatterbox asset is malformed: voice prompt token " + std::to_string(token) +
                  " is outside the speech vocabulary");
  }
  // A missing file raises a platform::Error whose message is not empty.
  EXPECT_FALSE(expectError<platform::Error>([&] { ChatterboxTables::load(folder.path() / "absent.safetensors"); },
                                            &platform::Error::localizedDescription)
                   ->empty());
}

}  // namespace
