// Voice packs: the binary and JSON forms, the row for a phoneme count and its two halves.

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "Platform/Files/FileError.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovVoicePack.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"
#include "Support/Kokoro/KokoroFixtures.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ReadWatch.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox;
using kokorotests::voicePackValue;
using testsupport::expectError;

// Returns the text of an invalidVoicePack error, or "no error" when none is thrown, so each case
// needs only one EXPECT_EQ on a readable string.
std::string voicePackFailure(const std::function<void()>& call) {
  const auto error = expectError<ZoruviVovError>(call);
  if (!error) return "no error";
  EXPECT_EQ(error->kind(), ZoruviVovError::Kind::invalidVoicePack);
  return error->text();
}

TEST(KokoroVoicePackTest, BinaryFileMustHoldExactly130560Floats) {
  testsupport::TemporaryDirectory folder;
  // Fixture bytes are built from a seed, and voicePackValue(seed, row, column) predicts each
  // float.
  const auto bytes = kokorotests::voicePackBytes(3);
  const auto packFile = folder.write("af_heart.bin", bytes);
  testsupport::ReadWatch packWatch(packFile);
  const auto pack = ZoruviVovVoicePack::load(packFile);
  EXPECT_TRUE(packWatch.fileWasRead());  // so the watch can tell that a refused file was not read
  EXPECT_EQ(pack.storage().size(), 130560u);
  // Storage is row-major with 256 floats per row: 256 × 7 + 9 = 1801 is row 7, column 9.
  EXPECT_EQ(pack.storage()[256 * 7 + 9], voicePackValue(3, 7, 9));
  // binaryData gives back exactly the bytes that were loaded.
  EXPECT_EQ(pack.binaryData(), bytes);

  // The constructor applies the same element-count rule as loading from a file.
  EXPECT_EQ(voicePackFailure([&] { ZoruviVovVoicePack(std::vector<float>(3)); }),
            "expected 130560 fp32 elements, got 3");
  // A missing file gets its own kind, voicePackMissing, rather than invalidVoicePack.
  const auto missing = expectError<ZoruviVovError>([&] { ZoruviVovVoicePack::load(folder.path() / "none.bin"); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), ZoruviVovError::Kind::voicePackMissing);

  const testsupport::SpecialFiles special(folder.path());
  // Each special file must fail with the FileError code listed for it, and the FIFO must never be
  // waited on.
  for (const auto& row : special.entries()) {
    EXPECT_EQ(expectError<platform::FileError>([&] { ZoruviVovVoicePack::load(row.path); }, &platform::FileError::code),
              row.reason)
        << row.name;
  }
  EXPECT_FALSE(special.fifoWaitedOn());

  // Around 522240 bytes, and 4 GiB: each refused from its size without a byte read.
  const std::string notMultiple = " is not a multiple of sizeof(Float)=4";
  // 130560 floats are 522240 bytes: a size that is not a multiple of 4 is reported as such, and
  // any other wrong size as size / 4 elements, for example 522236 / 4 = 130559 and 4 GiB / 4 =
  // 1073741824.
  const std::pair<std::uintmax_t, std::string> rows[] = {
      {0, "expected 130560 fp32 elements, got 0"},
      {522236, "expected 130560 fp32 elements, got 130559"},
      {522239, "file size 522239" + notMultiple},
      {522241, "file size 522241" + notMultiple},
      {522244, "expected 130560 fp32 elements, got 130561"},
      {std::uintmax_t{4} << 30, "expected 130560 fp32 elements, got 1073741824"},
      {(std::uintmax_t{4} << 30) + 1, "file size 4294967297" + notMultiple},
  };
  for (const auto& [bytes, message] : rows) {
    // Sparse files give the reported sizes, up to over 4 GiB, without writing that much data.
    const auto file = special.sparse(std::to_string(bytes) + ".bin", bytes);
    testsupport::ReadWatch watch(file);
    EXPECT_EQ(voicePackFailure([&] { ZoruviVovVoicePack::load(file); }), message) << bytes;
    // Each refusal must come from the size alone, so the watch must see no read.
    EXPECT_FALSE(watch.fileWasRead()) << bytes;
  }
}

// JSON keys "1" to "510" fill rows 0 to 509; the extra "511" row and the "extra" key are ignored,
// so the result equals the binary pack built from the same seed.
TEST(KokoroVoicePackTest, JsonRowsOneTo510RoundTripThroughTheBinaryForm) {
  testsupport::TemporaryDirectory folder;
  auto document = nlohmann::json::parse(kokorotests::voicePackJSON(1));
  document["511"] = {1, 2};
  document["extra"] = "ignored";
  const auto fromJSON = ZoruviVovVoicePack::loadFromJSON(document.dump());
  const auto reloaded = ZoruviVovVoicePack::load(folder.write("v.bin", fromJSON.binaryData()));
  EXPECT_EQ(reloaded.storage(), fromJSON.storage());
  EXPECT_EQ(reloaded.binaryData(), kokorotests::voicePackBytes(1));
}

// Rows are checked from "1" upward, and only the first bad one is named: with "3" and "9" both
// erased, row 3 is reported.
TEST(KokoroVoicePackTest, JsonFailuresNameTheFirstBadRow) {
  auto document = nlohmann::json::parse(kokorotests::voicePackJSON());
  auto shortRow = document;
  shortRow["510"].erase(0);
  auto stringValue = document;
  stringValue["7"][3] = "x";
  auto hugeValue = document;
  hugeValue["2"][0] = 1e300;  // beyond float32
  auto missingRows = document;
  missingRows.erase("3");
  missingRows.erase("9");
  const std::pair<std::string, std::string> cases[] = {
      {shortRow.dump(), "JSON voice pack row 510 missing or not 256 numbers"},
      {stringValue.dump(), "JSON voice pack row 7 missing or not 256 numbers"},
      {hugeValue.dump(), "JSON voice pack row 2 missing or not 256 numbers"},
      {missingRows.dump(), "JSON voice pack row 3 missing or not 256 numbers"},
      {"{}", "JSON voice pack row 1 missing or not 256 numbers"},
      {"[]", "JSON voice pack is not an object"},
      {"{\"1\": [", "JSON voice pack is not an object"},
  };
  // Text that is not JSON at all gives the same "not an object" message as a JSON array.
  for (const auto& [bytes, message] : cases) {
    EXPECT_EQ(voicePackFailure([&] { ZoruviVovVoicePack::loadFromJSON(bytes); }), message);
  }
}

TEST(KokoroVoicePackTest, SliceTakesRowOfCountMinusOneClamped) {
  const ZoruviVovVoicePack pack(std::vector<float>(ZoruviVovVoicePack::elementCount));
  // fromBinary parses bytes that are already in memory, so no file is involved.
  const auto values = ZoruviVovVoicePack::fromBinary(kokorotests::voicePackBytes());
  const std::pair<std::int64_t, int> rows[] = {{std::numeric_limits<std::int64_t>::min(), 0}, {-5, 0}, {0, 0},
                                               {1, 0}, {2, 1}, {510, 509}, {700, 509},
                                               {std::numeric_limits<std::int64_t>::max(), 509}};
  // sliceFor takes row count − 1, clamped to 0…509: 0, -5 and int64 minimum give row 0, 2 gives
  // row 1, and 700 and int64 maximum give row 509.
  for (const auto& [count, row] : rows) {
    // The first half of the pair, styleS, comes from columns 128 to 255, and the second,
    // styleTimbre, from columns 0 to 127, the reverse of their order in the pair.
    const auto [styleS, styleTimbre] = values.sliceFor(count);
    ASSERT_EQ(styleS.size(), 128u);
    ASSERT_EQ(styleTimbre.size(), 128u);
    EXPECT_EQ(styleTimbre.front(), voicePackValue(0, row, 0)) << count;
    EXPECT_EQ(styleTimbre.back(), voicePackValue(0, row, 127)) << count;
    EXPECT_EQ(styleS.front(), voicePackValue(0, row, 128)) << count;
    EXPECT_EQ(styleS.back(), voicePackValue(0, row, 255)) << count;
  }
}

}  // namespace
