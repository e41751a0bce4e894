/*
 * Tests the Canary transcription manager against model doubles written into a temporary folder at
 * int8 precision. Each audio window flows through the preprocessor, encoder, decoder and
 * projection. The doubles carry the window's first sample along as a mark, and the projection's
 * script turns that mark into tokens. Tests therefore choose what each window says and read back,
 * through the shared probe, every preprocessor audio length and every decoder input. Coverage
 * includes greedy decoding from the prompt, encoder-mask clamping, the decoder's sequence limit,
 * overlapping windows for long audio, detokenizing, missing outputs and WAV files.
 */
#include <gtest/gtest.h>

#include "Quenvox/ASR/Canary/CanaryManager.hpp"
#include "Quenvox/ASR/Canary/CanaryModels.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "QuenvoxOfflineASRTests/CanaryModelDoubles.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

namespace quenvox {
namespace {

using canarytest::CanaryDoubleOptions;
using canarytest::EncoderLayout;
using testsupport::expectError;

// Sample i holds i / 1000 (rounded down): a window's first sample names its start.
std::vector<float> canaryAudio(std::size_t count) {
  std::vector<float> samples(count);
  // Integer division: samples 192000..192999 all hold 192, so a window starting at 192000 is
  // marked 192.
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i / 1000);
  return samples;
}

class CanaryManagerTest : public testing::Test {
 protected:
  // Writes fresh doubles on every call, so options set beforehand shape the models. The default
  // prompt is id 7 twice, and 7's piece is a tag.
  std::unique_ptr<CanaryManager> manager(const CanaryDoubleOptions& options, std::vector<std::int32_t> prompt = {7, 7}) {
    canarytest::writeCanaryModels(temp.path(), CanaryPrecision::int8, options);
    canarytest::writeCanaryVocabulary(temp.path());
    return std::make_unique<CanaryManager>(CanaryModels::load(temp.path(), CanaryPrecision::int8), std::move(prompt));
  }

  testsupport::TemporaryDirectory temp;
};

TEST_F(CanaryManagerTest, DecodesGreedilyFromThePromptOverTheTransposedEncoder) {
  // All three encoder layouts must give the same decoder inputs and text.
  for (const auto layout : {EncoderLayout::float32, EncoderLayout::float16, EncoderLayout::padded}) {
    SCOPED_TRACE(static_cast<int>(layout));
    CanaryDoubleOptions options;
    options.encoderLayout = layout;
    options.encoderLength = 50;
    // Positions 1..3 yield 20, 21 and 22 ("one two three"), and position 4 yields 3, the end
    // token. Position 1 is the prompt's last row.
    options.script = [](std::int64_t, std::int64_t position) { return position <= 3 ? 19 + position : 3; };
    const auto canary = manager(options);
    EXPECT_EQ(canary->transcribe(canaryAudio(16000)), "one two three");

    const auto runs = options.probe->decoderRuns.entries();
    ASSERT_EQ(runs.size(), 4u);  // three tokens, then the end token
    EXPECT_EQ(runs[0].inputIds, (std::vector<std::int64_t>{7, 7}));
    EXPECT_EQ(runs[3].inputIds, (std::vector<std::int64_t>{7, 7, 20, 21, 22}));
    // encoderLength 50 turns on 50 of the 188 mask entries.
    EXPECT_EQ(runs[0].maskSum, 50.0f);
    // embeddings[0, 5, 7] = encoder[0, 7, 5] = 7 + 1024.
    EXPECT_EQ(runs[0].embedding57, 1031.0f);
    // 16000 samples fit in one window, which is passed with its real length.
    EXPECT_EQ(options.probe->audioLengths.entries(), std::vector<std::int64_t>{16000});
  }
}

TEST_F(CanaryManagerTest, NoAudioRunsOneWindowOfSilence) {
  CanaryDoubleOptions options;
  const auto canary = manager(options);
  canary->transcribe(std::vector<float>{});
  // Even empty audio runs the preprocessor once, with length 0.
  EXPECT_EQ(options.probe->audioLengths.entries(), std::vector<std::int64_t>{0});
}

TEST_F(CanaryManagerTest, EncoderLengthClampsTheMask) {
  // Without encoder_length, all 188 mask entries are on. Lengths are clamped to 1..188, so 0 and
  // -4 give 1 and 500 gives 188.
  const std::pair<std::optional<std::int64_t>, float> cases[] = {{std::nullopt, 188.0f}, {0, 1.0f}, {-4, 1.0f}, {500, 188.0f}};
  for (const auto& [length, sum] : cases) {
    CanaryDoubleOptions options;
    options.encoderLength = length;
    manager(options)->transcribe(canaryAudio(100));
    EXPECT_EQ(options.probe->decoderRuns.entries().at(0).maskSum, sum);
  }
}

TEST_F(CanaryManagerTest, SequenceLengthAndPromptLimits) {
  struct Case {
    std::vector<std::int64_t> declared;
    std::vector<std::int32_t> prompt;
    std::size_t runs;
    std::size_t longestFill;
  };
  // With 16 declared positions and a two-id prompt, 14 tokens are generated, and the last run sees
  // 15 filled positions. A dynamic length (-1) falls back to 128.
  const Case cases[] = {
      {{1, 16}, {7, 7}, 14, 15},         // 14 tokens fill positions 2..15
      {{1, -1}, {7, 7}, 126, 127},       // no declared length: 128
      {{1, 16}, std::vector<std::int32_t>(16, 7), 0, 0},  // a full prompt runs nothing
      {{1, 16}, std::vector<std::int32_t>(20, 7), 0, 0},
      {{1, 16}, {}, 0, 0},               // nothing to read the first token from
  };
  for (const Case& c : cases) {
    CanaryDoubleOptions options;
    options.inputIdsShape = c.declared;
    options.script = [](std::int64_t, std::int64_t) { return 20; };  // never the end token
    const auto text = manager(options, c.prompt)->transcribe(canaryAudio(100));
    const auto runs = options.probe->decoderRuns.entries();
    EXPECT_EQ(runs.size(), c.runs);
    if (!runs.empty()) {
      EXPECT_EQ(runs.back().inputIds.size(), c.longestFill);
    } else {
      // With no decoder run, the text is empty.
      EXPECT_EQ(text, "");
    }
  }
}

TEST_F(CanaryManagerTest, LongAudioRunsOverlappingWindowsJoinedByTokens) {
  CanaryDoubleOptions options;
  // Window marks 0, 192 and 384: the first says 20..25, the second 22..27 (a shared run of four
  // or more: cut), the third 26 27 28 (a shared run of two: appended whole).
  options.script = [](std::int64_t mark, std::int64_t position) -> std::int64_t {
    const std::int64_t k = position - 1;  // the prompt's last row is position 1
    if (mark == 0) return k < 6 ? 20 + k : 3;
    if (mark == 192) return k < 6 ? 22 + k : 3;
    return k < 3 ? 26 + k : 3;
  };
  const auto canary = manager(options);
  // Windows are 240000 samples long and start every 192000. So 240001 samples add a second window
  // of 240001 - 192000 = 48001, and 480000 samples give windows at 0, 192000 and 384000, the last
  // 96000 long.
  const std::pair<std::size_t, std::vector<std::int64_t>> plans[] = {
      {240000, {240000}}, {240001, {240000, 48001}}, {480000, {240000, 240000, 96000}}};
  for (const auto& [samples, lengths] : plans) {
    // The manager is reused, so the probe is emptied to hold only this transcription.
    options.probe->clear();
    const auto text = canary->transcribe(canaryAudio(samples));
    EXPECT_EQ(options.probe->audioLengths.entries(), lengths) << samples;
    if (samples == 480000) {
      // The third window's "seven eight" repeats in the text because a two-token overlap is not
      // cut, and its "s" joins "eight".
      EXPECT_EQ(text, "one two three four five six seven eight seven eights");
    }
  }
}

TEST_F(CanaryManagerTest, DetokenizeDropsTagsAndOuterSpace) {
  const auto canary = manager({});
  // Id 7's piece is dropped, as is the leading space of "▁one".
  EXPECT_EQ(canary->detokenize({7, 20, 21}), "one two");
  // 99 has no piece and disappears. 28 is "s" without the word marker, so it joins "two".
  EXPECT_EQ(canary->detokenize({20, 7, 21, 99, 28}), "one twos");
  // 29's piece is kept verbatim, although 7's tag piece is dropped.
  EXPECT_EQ(canary->detokenize({29, 20}), "<|a|b|> one");
  EXPECT_EQ(canary->detokenize({}), "");
}

TEST_F(CanaryManagerTest, MissingOrMisshapenOutputsFail) {
  struct Case {
    std::string omitted;
    std::vector<std::int64_t> encoderShape;
    std::string message;
  };
  // The first four cases neither declare nor answer the named output. The last two answer an
  // encoder whose shape differs from (1, 1024, 188).
  const Case cases[] = {
      {"processed", {1, 1024, 188}, "Canary preprocessor produced no `processed`"},
      {"encoder", {1, 1024, 188}, "Canary encoder produced no `encoder`"},
      {"decoder", {1, 1024, 188}, "Canary decoder produced no `decoder`"},
      {"logits", {1, 1024, 188}, "Canary projection produced no `logits`"},
      {"", {1, 512, 188}, "Canary encoder output has shape (1, 512, 188), expected (1, 1024, 188)"},
      {"", {1, 1024, 100}, "Canary encoder output has shape (1, 1024, 100), expected (1, 1024, 188)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CanaryDoubleOptions options;
    if (!c.omitted.empty()) options.omittedOutputs = {c.omitted};
    options.encoderShape = c.encoderShape;
    const auto error = expectError<ASRError>([&] { manager(options)->transcribe(canaryAudio(100)); });
    ASSERT_TRUE(error);
    // Every failure surfaces as ASRError with the shared prefix.
    EXPECT_EQ(error->localizedDescription(), "ASR processing failed: " + c.message);
  }
}

TEST_F(CanaryManagerTest, TranscribesAudioFiles) {
  CanaryDoubleOptions options;
  options.script = [](std::int64_t, std::int64_t position) { return position == 1 ? 24 : 3; };
  const auto canary = manager(options);
  // 0.5 s of mono audio at 16 kHz is 8000 samples in one window. Position 1 gives 24 ("five"),
  // then the end token.
  const auto file = temp.write("clip.wav", testsupport::wavFile(testsupport::sine(440, 0.5, 16000), 1, 16000));
  EXPECT_EQ(canary->transcribe(file), "five");
  EXPECT_EQ(options.probe->audioLengths.entries(), std::vector<std::int64_t>{8000});
  // A file that cannot be read throws.
  EXPECT_THROW(canary->transcribe(temp.path() / "missing.wav"), std::exception);
}

}  // namespace
}  // namespace quenvox
