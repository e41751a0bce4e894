/*
 * Checks PocketTtsConstantsLoader. It reads a constants folder of fixed-size float files, an
 * embedding table, an optional float file and a tokenizer. It also parses safetensors bytes into
 * named entries, builds per-layer attention cache snapshots from a voice file, and loads voices by
 * name from the folder. Each failure is a LoadError value, compared whole against the expected
 * one, so both its kind and its numbers matter.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "QuenvoxPocketTTSTests/PocketTtsFixtures.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox::pockettts;
using namespace pockettts_fixtures;
using LoadError = PocketTtsConstantsLoader::LoadError;
using testsupport::expectError;

// If nothing throws, this returns a sentinel that cannot equal any expected error, so a missing
// throw fails the comparison instead of passing quietly.
LoadError constantsLoadError(const std::function<void()>& call) {
  auto error = expectError<LoadError>(call, [](const LoadError& e) { return e; });
  if (!error) return LoadError::malformed("<no error>");
  return *error;
}

TEST(PocketTtsConstantsLoader, LoadsAPackAndIgnoresTrailingBytes) {
  testsupport::TemporaryDirectory folder;
  writeConstants(folder.path(), {.embedRows = 2, .bosBeforeVoice = false});
  // 129 bytes: the last one is ignored.
  testsupport::writeFile(folder.path() / "constants_bin/bos_emb.bin", floatBytes(std::vector<float>(32, 1.5f)) + "x");
  const auto bundle = PocketTtsConstantsLoader::load(folder.path());
  EXPECT_EQ(bundle.bosEmbedding, std::vector<float>(32, 1.5f));
  // Two table rows of 1024 floats give 2048 values, and index 1024 is the first value of row 1.
  EXPECT_EQ(bundle.textEmbedTable.size(), 2048u);
  EXPECT_FLOAT_EQ(bundle.textEmbedTable[1024], 1.5f);
  // When the fixture writes no such file, the field is left empty rather than filled with
  // defaults.
  EXPECT_FALSE(bundle.bosBeforeVoice.has_value());
  EXPECT_FALSE(bundle.tokenizer.encode("ab").empty());

  writeConstants(folder.path(), {.embedRows = 2, .bosBeforeVoice = true});
  EXPECT_EQ(PocketTtsConstantsLoader::load(folder.path()).bosBeforeVoice, std::vector<float>(1024, 7.0f));
}

TEST(PocketTtsConstantsLoader, RefusesMissingAndMisSizedFiles) {
  struct Row {
    const char* file;
    std::optional<std::string> contents;  // nothing removes the file
    LoadError expected;
  };
  // bos_emb must hold exactly 32 floats, too few or too many. The table is judged against a row
  // width of 1024, so both an empty file and 1025 floats are refused. bos_before_voice must hold
  // 1024 floats.
  const std::vector<Row> rows{
      {"bos_emb.bin", floatBytes(std::vector<float>(31)), LoadError::invalidSize("bos_emb", 32, 31)},
      {"bos_emb.bin", floatBytes(std::vector<float>(33)), LoadError::invalidSize("bos_emb", 32, 33)},
      {"bos_emb.bin", std::nullopt, LoadError::fileNotFound("bos_emb")},
      {"text_embed_table.bin", std::string(), LoadError::invalidSize("text_embed_table", 1024, 0)},
      {"text_embed_table.bin", floatBytes(std::vector<float>(1025)), LoadError::invalidSize("text_embed_table", 1024, 1025)},
      {"tokenizer.model", std::nullopt, LoadError::fileNotFound("tokenizer.model")},
      {"bos_before_voice.bin", floatBytes(std::vector<float>(1023)), LoadError::invalidSize("bos_before_voice", 1024, 1023)},
  };
  for (const auto& row : rows) {
    testsupport::TemporaryDirectory folder;
    writeConstants(folder.path(), {.embedRows = 1});
    const auto file = folder.path() / "constants_bin" / row.file;
    // A row with no contents deletes the file, so the loader reports it as not found.
    if (row.contents) testsupport::writeFile(file, *row.contents);
    else std::filesystem::remove(file);
    EXPECT_EQ(constantsLoadError([&] { PocketTtsConstantsLoader::load(folder.path()); }), row.expected) << row.file;
  }
  testsupport::TemporaryDirectory folder;
  writeConstants(folder.path(), {.embedRows = 1});
  // A file of a fixed count is judged by its size before it is read: terabytes of holes get
  // the size error at once.
  std::filesystem::resize_file(folder.path() / "constants_bin/bos_emb.bin", std::uintmax_t{1} << 40);
  EXPECT_EQ(constantsLoadError([&] { PocketTtsConstantsLoader::load(folder.path()); }),
            LoadError::invalidSize("bos_emb", 32, std::int64_t{1} << 38));
  writeConstants(folder.path(), {.embedRows = 1});
  // Bytes that are not a tokenizer model give the tokenizerLoadFailed kind. Only the kind is
  // compared.
  testsupport::writeFile(folder.path() / "constants_bin/tokenizer.model", "\xff\xff\xff");
  EXPECT_EQ(constantsLoadError([&] { PocketTtsConstantsLoader::load(folder.path()); }).kind(),
            LoadError::Kind::tokenizerLoadFailed);
}

TEST(PocketTtsConstantsLoader, ParsesSafetensorsHeaders) {
  // The header also holds a __metadata__ object and plain values, none of which become tensors. A
  // zero-size tensor with empty offsets is kept as an entry.
  const auto tensors = PocketTtsConstantsLoader::parseSafetensors(
      safetensors({{"a", "F32", {2}, floatBytes({1, 2})}, {"empty", "F32", {0}, ""}},
                  "\"__metadata__\":{\"x\":1},\"note\":\"text\",\"n\":3"),
      "v");
  ASSERT_EQ(tensors.size(), 2u);
  EXPECT_EQ(tensors.at("a").byteCount, 8);
  EXPECT_EQ(tensors.at("a").shape, std::vector<std::int64_t>{2});
  EXPECT_EQ(tensors.at("empty").byteCount, 0);

  // A header that fills the file exactly leaves an empty data area.
  std::string exact = std::string("\x02\0\0\0\0\0\0\0", 8) + "{}";
  EXPECT_TRUE(PocketTtsConstantsLoader::parseSafetensors(exact, "v").empty());

  // memcpy copies the length in host byte order, which matches the format's little-endian prefix
  // on little-endian hosts. The 16 zero bytes that follow form the data area that offsets may
  // reach into.
  const auto header = [](const std::string& json) {
    std::string file(8, '\0');
    const std::uint64_t length = json.size();
    std::memcpy(file.data(), &length, 8);
    return file + json + std::string(16, '\0');
  };
  struct Row {
    std::string bytes;
    LoadError expected;
  };
  // The cases run in order: fewer than 8 bytes, a length above INT64_MAX, and a 9-byte header in a
  // 10-byte file. Then come a JSON array, an entry without offsets, a non-number in shape, a
  // string offset, a negative offset and a start past the end.
  const std::vector<Row> rows{
      {std::string(7, '\0'), LoadError::invalidSize("v.safetensors: too small", 8, 7)},
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8),
       LoadError::invalidSize("v.safetensors: header length 18446744073709551615 exceeds Int.max", INT64_MAX, 8)},
      {std::string("\x09\0\0\0\0\0\0\0{}", 10), LoadError::invalidSize("v.safetensors: header overflow", 10, 9)},
      {header("[1]"), LoadError::malformed("v.safetensors: header is not a JSON object")},
      {header("{\"t\":{\"dtype\":\"F32\",\"shape\":[1]}}"), LoadError::malformed("v.safetensors: malformed entry 't'")},
      {header("{\"t\":{\"dtype\":\"F32\",\"shape\":[\"a\"],\"data_offsets\":[0,4]}}"),
       LoadError::malformed("v.safetensors: bad shape for 't'")},
      {header("{\"t\":{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,\"4\"]}}"),
       LoadError::malformed("v.safetensors: bad offsets for 't'")},
      {header("{\"t\":{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[-8,4]}}"),
       LoadError::malformed("v.safetensors: bad offsets for 't'")},
      {header("{\"t\":{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[10,4]}}"),
       LoadError::invalidSize("v.safetensors: negative span for 't'", 10, 4)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(constantsLoadError([&] { PocketTtsConstantsLoader::parseSafetensors(row.bytes, "v"); }), row.expected)
        << row.expected.text();
  }
  // An end offset of 17 goes one byte past the 16-byte data area.
  const auto overflow = header("{\"t\":{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,17]}}");
  EXPECT_EQ(constantsLoadError([&] { PocketTtsConstantsLoader::parseSafetensors(overflow, "v"); }).text(),
            "v.safetensors: tensor 't' overflows file");
  // A header length of 0 leaves no JSON at all, which counts as malformed rather than as an empty
  // header.
  EXPECT_EQ(constantsLoadError([&] { PocketTtsConstantsLoader::parseSafetensors(std::string(8, '\0'), "v"); }).kind(),
            LoadError::Kind::malformed);
}

TEST(PocketTtsConstantsLoader, BuildsVoiceSnapshotsAndRefusesBrokenOnes) {
  // The fixture voice has 2 layers, a cache length of 3 and an offset of 5.
  const auto snapshot = PocketTtsConstantsLoader::voiceSnapshot(voiceFile(2, 3, 5), "alba");
  ASSERT_EQ(snapshot.layers.size(), 2u);
  EXPECT_EQ(snapshot.cacheSeqLen, 3);
  EXPECT_EQ(snapshot.layers[1].offset, 5);
  // Each cache position holds 2 × 16 × 64 = 2048 floats, so 3 positions give 6144.
  EXPECT_EQ(snapshot.layers[1].cache.size(), 3u * 2048);
  EXPECT_FLOAT_EQ(snapshot.layers[1].cache[7], 1007.0f);

  // Shape {2, 1, seqLen, 16, 64} carries 2048 floats for each position.
  const auto cache = [](int layer, std::int64_t seqLen, const char* dtype = "F32") {
    return SafetensorsEntry{"transformer.layers." + std::to_string(layer) + ".self_attn/cache", dtype,
                            {2, 1, seqLen, 16, 64}, floatBytes(std::vector<float>(static_cast<std::size_t>(seqLen * 2048)))};
  };
  // The offset is one I64 value. Its default is an 8-byte encoding, so a shorter string trips the
  // size check.
  const auto offset = [](int layer, std::string bytes = int64Bytes(1)) {
    return SafetensorsEntry{"transformer.layers." + std::to_string(layer) + ".self_attn/offset", "I64", {1}, bytes};
  };
  struct Row {
    std::vector<SafetensorsEntry> entries;
    LoadError expected;
  };
  // The cases are: no caches at all, layers 0, 1 and 3 with a gap at 2, a cache without its
  // offset, cache lengths that differ by layer, a float16 cache, a cache of rank 2, and a 4-byte
  // offset where 8 bytes are needed.
  const std::vector<Row> rows{
      {{}, LoadError::invalidSize("v.safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0)},
      {{cache(0, 1), offset(0), cache(1, 1), offset(1), cache(3, 1), offset(3)},
       LoadError::invalidSize("v.safetensors: layer indices not contiguous (gap at 2)", 2, 3)},
      {{cache(0, 1), offset(0), cache(1, 1)},
       LoadError::malformed("v.safetensors: cache/offset layer indices differ (caches: [0, 1], offsets: [0])")},
      {{cache(0, 1), offset(0), cache(1, 2), offset(1)},
       LoadError::malformed("v.safetensors: cache shape mismatch at layer 1 ([2, 1, 2, 16, 64] vs [2, 1, 1, 16, 64])")},
      {{cache(0, 1, "F16"), offset(0)}, LoadError::malformed("v.safetensors: layer 0 cache dtype F16 (want F32)")},
      {{{"transformer.layers.0.self_attn/cache", "F32", {1, 2}, ""}, offset(0)},
       LoadError::malformed("v.safetensors: unexpected cache shape [1, 2]")},
      {{cache(0, 1), offset(0, "1234")}, LoadError::invalidSize("v.safetensors: layer 0 offset tensor too small", 8, 4)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(constantsLoadError([&] { PocketTtsConstantsLoader::voiceSnapshot(safetensors(row.entries), "v"); }),
              row.expected)
        << row.expected.text();
  }
  // Names that only look like layers are ignored.
  auto odd = std::vector<SafetensorsEntry>{cache(0, 1), offset(0), {"transformer.layers.x.self_attn/cache", "F32", {1}, ""}};
  EXPECT_EQ(PocketTtsConstantsLoader::voiceSnapshot(safetensors(odd), "v").layers.size(), 1u);
}

TEST(PocketTtsConstantsLoader, VoiceNamesStayInsideTheConstantsFolder) {
  testsupport::TemporaryDirectory folder;
  writeConstants(folder.path(), {.embedRows = 1, .voices = {"x"}, .voiceLayers = 1, .voiceSeqLen = 1, .voiceOffset = 1});
  // The name "../x" still resolves to voice x in the constants folder. The voice loads as a cache
  // snapshot with no audio prompt.
  const auto voice = PocketTtsConstantsLoader::loadVoice("../x", folder.path());
  EXPECT_TRUE(voice.audioPrompt.empty());
  EXPECT_EQ(voice.promptLength, 0);
  ASSERT_TRUE(voice.cacheSnapshot);
  EXPECT_EQ(voice.cacheSnapshot->layers.size(), 1u);
  // A name made only of separators, dots and spaces is refused with the name quoted. An unknown
  // voice is reported by its file name.
  EXPECT_EQ(constantsLoadError([&] { PocketTtsConstantsLoader::loadVoice("/./ -", folder.path()); }),
            LoadError::fileNotFound("invalid voice name: /./ -"));
  EXPECT_EQ(constantsLoadError([&] { PocketTtsConstantsLoader::loadVoice("marius", folder.path()); }),
            LoadError::fileNotFound("marius.safetensors"));
}

}  // namespace
