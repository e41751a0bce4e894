// LuxTTS's fixed texts and numbers: the error descriptions, the mel extractor's frame count
// and values, the tokenizer's file rules and lookups, and the solver's pure helpers.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Quenvox/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsError.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsSolver.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "LuxTtsModelDoubles.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace luxttsfrontendtests {

using Kind = LuxTtsError::Kind;
using testsupport::expectError;

// Each factory's localizedDescription is pinned word for word, including the numbers that
// degenerateDuration puts into its text.
TEST(LuxTtsErrorTest, EveryCaseDescribesItselfExactly) {
  const std::vector<std::pair<LuxTtsError, std::string>> cases = {
      {LuxTtsError::downloadFailed("offline"), "LuxTTS model download failed: offline"},
      {LuxTtsError::modelFileNotFound("gpu/FmDecoder.mlmodelc"), "LuxTTS model file not found: gpu/FmDecoder.mlmodelc"},
      {LuxTtsError::corruptedModel("tokens", "bad"), "LuxTTS model tokens failed to load: bad"},
      {LuxTtsError::tokenizerFailed("x"), "LuxTTS tokenizer failure: x"},
      {LuxTtsError::invalidPromptAudio("no samples"), "LuxTTS prompt audio invalid: no samples"},
      {LuxTtsError::inputTooLong("y"), "LuxTTS input exceeds the fixed CoreML shape bucket: y"},
      {LuxTtsError::degenerateDuration(4, 5),
       "LuxTTS duration estimate is degenerate: features length 4 < token count 5 yields < 1 frame per token, which "
       "would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
      {LuxTtsError::inferenceFailed("TextEncoder", "no token_embeds"), "LuxTTS inference failed at TextEncoder: no token_embeds"},
      {LuxTtsError::notInitialized(), "LuxTTS is not initialized. Call initialize() first."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.localizedDescription(), text);
}

TEST(LuxTtsMelExtractorTest, FrameCountRoundsHalfAHopUp) {
  // The counts match (samples + 128) / 256 rounded down, so half a 256-sample hop rounds up: 127 →
  // 0, 128 → 1, 383 → 1, 384 → 2 and 120000 → 120128 / 256 → 469.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {{0, 0}, {127, 0}, {128, 1}, {383, 1}, {384, 2}, {120000, 469}};
  for (const auto& [samples, frames] : cases) EXPECT_EQ(LuxTtsMelExtractor::frameCount(samples), frames) << samples;
}

TEST(LuxTtsMelExtractorTest, ShortAndSilentAudioAndASineFallWhereExpected) {
  LuxTtsMelExtractor extractor;
  // 127 samples make zero frames, so the result is empty rather than one padded frame.
  EXPECT_TRUE(extractor.extract(std::vector<float>(127, 0.3f)).empty());
  const auto one = extractor.extract(std::vector<float>(128, 0.3f));
  ASSERT_EQ(one.size(), 1u);
  // Each frame holds 100 values, one per mel band.
  EXPECT_EQ(one[0].size(), 100u);

  // Silence gives the same constant in every band of every frame.
  for (const auto& frame : extractor.extract(std::vector<float>(2000, 0.0f))) {
    for (const float value : frame) EXPECT_NEAR(value, -16.118095f, 1e-5f);
  }

  // A 3 kHz sine peaks in the band whose centre lies nearest 3 kHz.
  std::vector<float> sine(24000);
  // One second at 24 kHz gives 24000 samples, so frameCount is 24128 / 256 rounded down, 94, and
  // frame 47 lies mid-signal.
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 3000.0 * i / 24000.0));
  const auto frames = extractor.extract(sine);
  ASSERT_EQ(frames.size(), 94u);
  const auto& middle = frames[47];
  const auto peak = std::max_element(middle.begin(), middle.end()) - middle.begin();
  const auto toMel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
  // Band b's centre is placed at (b + 1) / 101 of the mel range from 0 to 12000 Hz, which gives
  // 100 centres between the two ends, converted back to Hz.
  const auto centre = [&](long b) { return 700.0 * (std::pow(10.0, toMel(12000.0) * (b + 1) / 101.0 / 2595.0) - 1.0); };
  long nearest = 0;
  for (long b = 0; b < 100; ++b) {
    if (std::abs(centre(b) - 3000.0) < std::abs(centre(nearest) - 3000.0)) nearest = b;
  }
  // The peak may be one band away from the nearest centre, since neighbouring filters overlap.
  EXPECT_LE(std::abs(peak - nearest), 1) << "peak " << peak << " nearest " << nearest;
}

TEST(LuxTtsMelExtractorTest, TablesAreSharedAndShaped) {
  const auto& tables = LuxTtsMelExtractor::sharedTables();
  // sharedTables returns the same object on every call.
  EXPECT_EQ(&tables, &LuxTtsMelExtractor::sharedTables());
  // The 1024-point Hann window is 0 at index 0 and 1 at index 512, and its last point is above 0,
  // so it is the periodic form; the filterbank has 100 rows of 1024 / 2 + 1 = 513 bins.
  ASSERT_EQ(tables.hannWindow.size(), 1024u);
  EXPECT_EQ(tables.hannWindow[0], 0.0f);
  EXPECT_FLOAT_EQ(tables.hannWindow[512], 1.0f);
  EXPECT_GT(tables.hannWindow[1023], 0.0f);
  EXPECT_EQ(tables.melFilterbankFlat.size(), 100u * 513u);
}

TEST(LuxTtsTokenizerTest, ReadsTheTableAndLooksUpScalars) {
  testsupport::ScopedLogCapture sink;
  // Each line is a symbol, a tab and an id, and the "_" symbol's id becomes padId.
  const auto tokenizer = LuxTtsTokenizer::parse("_\t0\na\t1\nb\t2\n");
  EXPECT_EQ(tokenizer.padId(), 0);
  EXPECT_EQ(tokenizer.vocabSize(), 3u);
  // A string is split into Unicode scalars: "abzb" gives 1, 2, 2, with the unknown "z" dropped.
  EXPECT_EQ(tokenizer.tokenIds(std::string_view("abzb")), (std::vector<std::int32_t>{1, 2, 2}));
  // A vector is looked up element by element, so "zz" is unknown even though it is made of "z"s.
  EXPECT_EQ(tokenizer.tokenIds(std::vector<std::string>{"a", "zz", "b"}), (std::vector<std::int32_t>{1, 2}));
  // After both calls, exactly one warning has been logged, and it names "z".
  EXPECT_EQ(sink->messages("LuxTtsTokenizer", AppLogger::Level::warning),
            (std::vector<std::string>{"Skipped OOV phoneme tokens: z"}));

  // Multi-scalar characters are looked up scalar by scalar; skipped ones are named once, sorted.
  const auto lux = LuxTtsTokenizer::parse(luxttstestsupport::luxTokensText());
  // Seven scalars give four ids; the combining mark and both "1"s are skipped.
  EXPECT_EQ(lux.tokenIds(std::string_view("\xCB\x88" "a\xC9\x99" "e\xCC\x81" "1" "1")), (std::vector<std::int32_t>{28, 1, 27, 5}));
  // Skipped scalars are named once each and sorted, so "1" appears once although it was skipped
  // twice.
  EXPECT_EQ(sink->messages("LuxTtsTokenizer", AppLogger::Level::warning).back(), "Skipped OOV phoneme tokens: 1 \xCC\x81");
}

TEST(LuxTtsTokenizerTest, RefusesMalformedFilesInFileOrder) {
  // Lines are checked in file order and the first fault wins: an id must be a whole int32, a
  // carriage return is not stripped, a repeated symbol is found before the later malformed "b"
  // line, and a missing "_" is reported only after the whole file parses.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"_\t0\nab\n", "malformed tokens.txt line: ab"},
      {"_\t0\na\t\n", "malformed tokens.txt line: a\t"},
      {"_\t0\na\t1x\n", "malformed tokens.txt line: a\t1x"},
      {"_\t0\r\na\t1\n", "malformed tokens.txt line: _\t0\r"},
      {"_\t0\na\t4294967296\n", "malformed tokens.txt line: a\t4294967296"},
      {"_\t0\na\t1\na\t2\nb\n", "duplicate token: a"},
      {"a\t1\nb\t2\n", "tokens.txt has no pad token '_'"},
  };
  for (const auto& [text, message] : cases) {
    const auto error = expectError<LuxTtsError>([&] { LuxTtsTokenizer::parse(text); });
    ASSERT_TRUE(error) << text;
    EXPECT_EQ(error->kind(), Kind::tokenizerFailed);
    EXPECT_EQ(error->message(), message);
  }
  // Empty lines are skipped, and ids may carry a sign, so "+" maps to 7 and the pad to -3.
  EXPECT_EQ(LuxTtsTokenizer::parse("_\t-3\n\n+\t+7\n").tokenIds(std::string_view("+_")), (std::vector<std::int32_t>{7, -3}));
}

TEST(LuxTtsTokenizerTest, AMissingFileNamesItsPath) {
  testsupport::TemporaryDirectory folder;
  // Constructing from a path reads the file at once, and the message starts with "cannot read "
  // and the full path.
  const auto error = expectError<LuxTtsError>([&] { LuxTtsTokenizer(folder.path() / "tokens.txt"); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->message().starts_with("cannot read " + (folder.path() / "tokens.txt").string() + ": ")) << error->message();
}

TEST(LuxTtsSolverTest, TimeGridFrameBudgetAndIndex) {
  // The values match s·t / (1 + (s − 1)·t) over the uniform grid with shift s: at s = 0.5, t =
  // 0.25 gives 0.125 / 0.875 = 1/7 and t = 0.75 gives 0.6, while s = 1 leaves the grid uniform.
  const auto grid = LuxTtsSolver::timeSteps(4, 0.5);
  const std::vector<double> expected{0.0, 1.0 / 7.0, 1.0 / 3.0, 0.6, 1.0};
  ASSERT_EQ(grid.size(), expected.size());
  for (std::size_t i = 0; i < grid.size(); ++i) EXPECT_NEAR(grid[i], expected[i], 1e-15);
  EXPECT_EQ(LuxTtsSolver::timeSteps(4, 1.0), (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));

  // The results match a + ceil(a / b × c / speed): 100 + 50 = 150, at speed 2 100 + 25 = 125, and
  // with b = 30 100 + ceil(33.3) = 134.
  EXPECT_EQ(LuxTtsSolver::featuresLength(100, 20, 10, 1.0), 150);
  EXPECT_EQ(LuxTtsSolver::featuresLength(100, 20, 10, 2.0), 125);
  EXPECT_EQ(LuxTtsSolver::featuresLength(100, 30, 10, 1.0), 134);  // 33.3 rounds up

  // With 10 frames and 3 tokens each token gets 10 / 3 = 3 frames, frame i maps to i / 3, and the
  // leftover frame 9 lands on index 3, one past the last token.
  EXPECT_EQ(LuxTtsSolver::tokensIndex(3, 10), (std::vector<std::int32_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3}));
  // 4 frames for 5 tokens is less than one frame per token, so tokensIndex throws
  // degenerateDuration carrying both numbers.
  const auto error = expectError<LuxTtsError>([] { LuxTtsSolver::tokensIndex(5, 4); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::degenerateDuration);
  EXPECT_EQ(error->featuresLength(), 4);
  EXPECT_EQ(error->tokensCount(), 5);
}

TEST(LuxTtsSolverTest, AnchoredEulerStepIsThePlainStepAndTheLastIgnoresTNext) {
  const std::vector<double> x{1.0, -2.0}, v{0.5, 4.0};
  // A middle step moves x by (tNext − t)·v: 0.6 − 0.2 = 0.4.
  const auto mid = LuxTtsSolver::anchorEulerUpdate(x, v, 0.2, 0.6, false);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(mid[i], x[i] + 0.4 * v[i], 1e-12);
  for (const double tNext : {0.0, 0.7, 1.0}) {
    // When last is set, the step from t = 0.6 is the same 0.4 for every tNext tried, so tNext is
    // ignored.
    const auto last = LuxTtsSolver::anchorEulerUpdate(x, v, 0.6, tNext, true);
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_DOUBLE_EQ(last[i], x[i] + 0.4 * v[i]);
  }
}

}  // namespace luxttsfrontendtests
}  // namespace quenvox
