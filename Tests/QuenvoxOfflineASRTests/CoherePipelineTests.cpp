/*
 * Runs the whole Cohere pipeline against the model doubles and checks what reaches the models. The
 * fixture writes both doubles and a small vocabulary into a temporary folder and loads them on the
 * CPU; run() feeds constant audio in one pass or in long-form windows. Tests check the prompt and
 * cache feedback, the masks, the budget limits, windowing and token-overlap joining, the error for
 * each missing output, load-order errors, vocabulary parsing, byte-fallback text assembly and the
 * valid-encoder-frame arithmetic.
 */
#include <gtest/gtest.h>

#include "Platform/Core/JSONError.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/ASR/Cohere/CohereAsrError.hpp"
#include "Quenvox/ASR/Cohere/CoherePipeline.hpp"
#include "QuenvoxOfflineASRTests/CohereModelDoubles.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using coheretest::CohereDoubleOptions;
using platform::MLMultiArrayDataType;
using testsupport::expectError;
using Variant = CoherePipeline::DecoderVariant;
using Language = CohereAsrConfig::Language;

// Same front-end settings as the mel tests. The band count is a parameter so the pipeline's check
// on too few bands can be tested.
std::shared_ptr<const CohereMelSpectrogram> cohereExtractor(std::int64_t nMels = 128) {
  return std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config{
      .sampleRate = 16000, .winLength = 400, .hopLength = 160, .nMels = nMels, .fMin = 0, .fMax = 8000,
      .preemph = 0.97f, .magPower = 2, .logZeroGuard = 5.9604645e-8f, .cmvnEpsilon = 1e-5f});
}

// The keys test the parser too: "026" reads as id 26, "x7" is skipped, and id 30 maps to empty
// text. Ids 22 and 23 are byte pieces whose two bytes form one UTF-8 character.
const char* const cohereVocabularyJson = R"({"5": "<|pnc|>", "20": "\u2581hello", "21": "\u2581world", "22": "<0xC3>",
  "23": "<0xa9>", "24": "s", "25": "<|en|>", "026": "!", "x7": "skipped", "30": ""})";

// Each test gets a fresh temporary folder and a pipeline built on the 128-band extractor.
class CoherePipelineTest : public testing::Test {
 protected:
  // Writes the models and vocabulary, then loads them with the same folder for all three paths.
  CoherePipeline::LoadedModels load(const CohereDoubleOptions& options, Variant variant = Variant::v2) {
    coheretest::writeCohereModels(temp.path(), variant, options);
    coheretest::writeCohereVocabulary(temp.path(), cohereVocabularyJson);
    return CoherePipeline::loadModels(temp.path(), temp.path(), temp.path(), variant,
                                      platform::MLComputeUnits::cpuOnly);
  }
  // Audio is a constant 0.01, so the double's script, not the sound, decides the tokens. longForm
  // selects transcribeLong; otherwise one pass.
  CoherePipeline::TranscriptionResult run(const CoherePipeline::LoadedModels& models, std::size_t samples,
                                          std::int64_t budget = 100, bool longForm = false) {
    const std::vector<float> audio(samples, 0.01f);
    return longForm ? pipeline.transcribeLong(audio, models, Language::english, budget, 1.0f, 0)
                    : pipeline.transcribe(audio, models, Language::english, budget, 1.0f, 0);
  }

  testsupport::TemporaryDirectory temp;
  CoherePipeline pipeline{cohereExtractor()};
};

// Both decoder variants are covered, each with a different cache element type, to show the type is
// taken from the model.
TEST_F(CoherePipelineTest, FeedsThePromptThenLoopsTheCachesBack) {
  for (const auto& [variant, type] : {std::pair{Variant::v2, MLMultiArrayDataType::float32},
                                     std::pair{Variant::v1, MLMultiArrayDataType::float16}}) {
    SCOPED_TRACE(CoherePipeline::caseName(variant));
    CohereDoubleOptions options;
    options.cacheType = type;
    options.encoderSequence = 438;
    // Tokens 20 and 21 after the prompt, then the end token.
    options.script = [](std::int64_t position) { return position == 9 ? 20 : position == 10 ? 21 : 3; };
    const auto models = load(options, variant);
    // 16000 samples are 1 s: 100 valid mel frames in one encoder run.
    const auto result = run(models, 16000);

    EXPECT_EQ(result.tokenIds, (std::vector<std::int64_t>{20, 21}));
    EXPECT_EQ(result.text, "hello world");
    EXPECT_EQ(options.probe->featureLengths.entries(), std::vector<std::int64_t>{100});
    const auto runs = options.probe->runs.entries();
    // 12 runs: the ten prompt tokens, English token 62 twice, then 20 and 21. The run feeding 21
    // is scored toward end token 3, and decoding stops.
    ASSERT_EQ(runs.size(), 12u);
    // The tokens each run must be fed, in order. They are also the ids expected back in the key
    // cache.
    const std::vector<std::int64_t> fed{13764, 7, 4, 16, 62, 62, 5, 9, 11, 13, 20, 21};
    for (std::size_t step = 0; step < runs.size(); ++step) {
      const auto& r = runs[step];
      EXPECT_EQ(r.token, fed[step]) << step;
      EXPECT_EQ(r.position, static_cast<std::int64_t>(step));
      EXPECT_EQ(r.cacheType, type);
      // Every earlier run's write is in this run's caches: the outputs came back as inputs,
      // the very arrays, not copies.
      if (step > 0) {
        // Same address as the previous output proves the pipeline hands the output arrays back as
        // inputs.
        EXPECT_EQ(r.keyCacheIn, runs[step - 1].keyCacheOut) << step;
      }
      // Starts at p = 1 because id 13764 at position 0 cannot be held exactly in a float16 cache:
      // above 8192, float16 values are spaced 8 apart.
      for (std::size_t p = 1; p < step; ++p) {
        EXPECT_EQ(r.keyCacheTokens[p], fed[p]) << step << "," << p;
        EXPECT_EQ(r.valueCachePositions[p], static_cast<std::int64_t>(p + 1)) << step << "," << p;
      }
      // 100 valid mel frames: ceil(100 x 438 / 3500) = 13 valid encoder frames.
      std::vector<float> cross(438, 0.0f);
      // ceil(100 × 438 / 3500) = ceil(12.51) = 13 open encoder frames; the other 425 are masked.
      std::fill(cross.begin() + 13, cross.end(), -10000.0f);
      EXPECT_EQ(r.crossMask, cross);
      // v2 takes the fixed 108-long self mask with step + 1 zeros; v1 takes a growing mask of step
      // + 1 zeros.
      if (variant == Variant::v2) {
        std::vector<float> self(108, -10000.0f);
        std::fill(self.begin(), self.begin() + static_cast<std::ptrdiff_t>(step) + 1, 0.0f);
        EXPECT_EQ(r.selfMask, self);
      } else {
        EXPECT_EQ(r.selfMask, std::vector<float>(step + 1, 0.0f));
      }
    }
  }
}

// With k_cache_0 declared as a number rather than an array, the element type falls back to float16
// even though float32 caches are configured.
TEST_F(CoherePipelineTest, CachesWithoutAnArrayDeclarationAreFloat16) {
  CohereDoubleOptions options;
  options.declareCacheType = false;
  options.cacheType = MLMultiArrayDataType::float32;
  // Each load rewrites the bundles in the same folder, so the second check sees the declared
  // float32.
  EXPECT_EQ(CoherePipeline::cacheElementType(*load(options).decoder), MLMultiArrayDataType::float16);
  options.declareCacheType = true;
  EXPECT_EQ(CoherePipeline::cacheElementType(*load(options).decoder), MLMultiArrayDataType::float32);
}

// Token 40 is never the end token, so the decode limit alone stops decoding.
TEST_F(CoherePipelineTest, BudgetsLimitTheDecoderRuns) {
  CohereDoubleOptions options;
  options.script = [](std::int64_t) { return 40; };  // never the end token
  const auto models = load(options);
  struct Case {
    std::int64_t budget;
    std::size_t runs;
    std::size_t tokens;
  };
  // Runs equal decodeLimit(budget), and tokens are runs - 9 once the prompt completes. Budget 5
  // gives 15 runs and 6 tokens; -1 gives 9 runs, so the prompt never finishes and no token is
  // chosen.
  for (const Case& c : {Case{0, 10, 1}, Case{5, 15, 6}, Case{98, 108, 99}, Case{1000, 108, 99}, Case{-1, 9, 0},
                        Case{-10, 0, 0}, Case{-11, 0, 0}, Case{std::numeric_limits<std::int64_t>::min(), 0, 0}}) {
    SCOPED_TRACE(c.budget);
    options.probe->clear();
    EXPECT_EQ(run(models, 1600, c.budget).tokenIds.size(), c.tokens);
    EXPECT_EQ(options.probe->runs.entries().size(), c.runs);
  }
}

// The default script always answers end token 3, so the run on the last prompt token ends decoding
// with no text.
TEST_F(CoherePipelineTest, EndTokenAtTheLastPromptStepGivesNothing) {
  CohereDoubleOptions options;
  const auto models = load(options);
  // 160 samples are the fewest that still give a valid mel frame.
  const auto result = run(models, 160);
  EXPECT_TRUE(result.tokenIds.empty());
  EXPECT_EQ(result.text, "");
  // Exactly the ten prompt runs, with no generated token fed back.
  EXPECT_EQ(options.probe->runs.entries().size(), 10u);
  // 160 samples: one valid mel frame and one valid encoder frame.
  EXPECT_EQ(options.probe->featureLengths.entries(), std::vector<std::int64_t>{1});
  EXPECT_EQ(options.probe->runs.entries().front().crossMask[0], 0.0f);
  EXPECT_EQ(options.probe->runs.entries().front().crossMask[1], -10000.0f);
  // The total time covers at least the encoder and decoder times.
  EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);

  // 159 samples give zero valid mel frames, and the pipeline refuses them with invalidInput.
  EXPECT_EQ(expectError<CohereAsrError>([&] { run(models, 159); }).value().localizedDescription(),
            "Invalid input: Audio too short to extract mel features");
}

// Windows are 560000 samples (3500 frames) advancing by the 30 s hop of 480000. 560001 samples
// leave 80001 for a second window of 500 valid frames, and 1040001 need a third.
TEST_F(CoherePipelineTest, LongAudioRunsInOverlappingWindows) {
  CohereDoubleOptions options;
  const auto models = load(options);
  struct Case {
    std::size_t samples;
    bool longForm;
    std::vector<std::int64_t> featureLengths;
  };
  // Each row gives the sample count, the mode, and the feature length logged per encoder run.
  const Case cases[] = {
      {560000, true, {3500}},
      {560000, false, {3500}},
      {640000, false, {3500}},  // 40 s in one pass: only the first 35 s
      {560001, true, {3500, 500}},
      {1040000, true, {3500, 3500}},
      {1040001, true, {3500, 3500, 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    options.probe->clear();
    run(models, c.samples, 0, c.longForm);
    EXPECT_EQ(options.probe->featureLengths.entries(), c.featureLengths);
  }
}

// Both windows yield 20 21 22 23 24 26, and joining by overlap keeps them once rather than twice.
TEST_F(CoherePipelineTest, WindowsJoinByTokenOverlap) {
  CohereDoubleOptions options;
  // Each window answers 20 21 22 23 24 26: the second window's run repeats the first's whole.
  options.script = [](std::int64_t position) {
    const std::int64_t tokens[] = {20, 21, 22, 23, 24, 26};
    return position >= 9 && position < 15 ? tokens[position - 9] : 3;
  };
  const auto models = load(options);
  // 560001 samples make exactly two windows.
  const auto result = run(models, 560001, 100, true);
  EXPECT_EQ(result.tokenIds, (std::vector<std::int64_t>{20, 21, 22, 23, 24, 26}));
  // The two byte pieces join into é, and "026" parsed as 26 gives the "!".
  EXPECT_EQ(result.text, "hello world\u00e9s!");
}

// Each omitted output must surface as its own error kind and message.
TEST_F(CoherePipelineTest, MissingOutputsFailWithTheirMessages) {
  const std::pair<std::string, CohereAsrError> cases[] = {
      {"logits", CohereAsrError::decodingFailed("Decoder output missing 'logits'")},
      {"v_cache_3_out", CohereAsrError::decodingFailed("Missing updated cache for layer 3")},
      {"hidden_states", CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'")},
  };
  for (const auto& [omitted, expected] : cases) {
    SCOPED_TRACE(omitted);
    CohereDoubleOptions options;
    options.omittedOutputs = {omitted};
    const auto models = load(options);
    const auto error = expectError<CohereAsrError>([&] { run(models, 1600); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), expected.kind());
    EXPECT_EQ(error->message(), expected.message());
  }
}

// A hidden_states with zero frames must fail as an encoding error.
TEST_F(CoherePipelineTest, EncoderStatesWithoutASequenceDimensionAreRefused) {
  CohereDoubleOptions options;
  // Sequence 0 makes the encoder answer [1, 0, 4].
  options.encoderSequence = 0;
  const auto models = load(options);
  EXPECT_EQ(expectError<CohereAsrError>([&] { run(models, 1600); }, &CohereAsrError::kind),
            CohereAsrError::Kind::encodingFailed);
}

// All three folders are missing, yet the error names the decoder file and the variant.
TEST_F(CoherePipelineTest, LoadingChecksTheDecoderFirst) {
  for (const Variant variant : {Variant::v1, Variant::v2}) {
    const fs::path missing = temp.path() / "none";
    // Expects a CohereAsrError of kind modelNotFound; the message is checked below.
    const auto error = expectError<CohereAsrError>([&] {
      CoherePipeline::loadModels(missing, missing, missing, variant, platform::MLComputeUnits::cpuOnly);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), CohereAsrError::Kind::modelNotFound);
    EXPECT_EQ(error->message(), "Decoder not found at " +
                                    (missing / std::string(CoherePipeline::compiledFileName(variant))).string() +
                                    " (variant: " + std::string(CoherePipeline::caseName(variant)) + ").");
  }
  EXPECT_EQ(CoherePipeline::compiledFileName(Variant::v1), "cohere_decoder_cache_external.mlmodelc");
  EXPECT_EQ(CoherePipeline::compiledFileName(Variant::v2), "cohere_decoder_cache_external_v2.mlmodelc");

  // A decoder without k_cache_0 loads as a model but is refused as not cache-external.
  CohereDoubleOptions options;
  options.declareKeyCache = false;
  const auto error = expectError<CohereAsrError>([&] { load(options); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Decoder at " + (temp.path() / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                                  " is not cache-external (missing k_cache_0).");
}

// Keys must parse as whole decimal numbers: "007" gives 7, "-2" and "+3" keep their sign, and "x1"
// and " 4" are dropped.
TEST_F(CoherePipelineTest, VocabularyKeysAreDecimalIdsAndValuesText) {
  coheretest::writeCohereVocabulary(temp.path(), R"({"007": "a", "x1": "b", "-2": "c", "+3": "d", " 4": "e"})");
  // The expected vocabulary holds only the three keys that parse.
  EXPECT_EQ(CoherePipeline::loadVocabulary(temp.path()),
            (CoherePipeline::Vocabulary{{7, "a"}, {-2, "c"}, {3, "d"}}));
  // A non-string value, a non-object root or a null value gives "Invalid vocab.json format".
  for (const char* text : {R"({"1": 5})", R"(["a"])", R"({"1": null})"}) {
    EXPECT_EQ(expectError<CohereAsrError>([&] { CoherePipeline::parseVocabulary(text); }, &CohereAsrError::message),
              "Invalid vocab.json format")
        << text;
  }
  // Malformed JSON propagates the parser's JSONError, and a missing folder propagates the
  // FileError, neither wrapped as CohereAsrError.
  EXPECT_TRUE(expectError<platform::JSONError>([&] { CoherePipeline::parseVocabulary("{\"1\": "); }));
  EXPECT_TRUE(expectError<platform::FileError>([&] { CoherePipeline::loadVocabulary(temp.path() / "none"); }));
}

// Converts tokens to text without any model.
TEST(CohereTextTest, TokensToTextWithByteFallback) {
  const auto vocabulary = CoherePipeline::parseVocabulary(cohereVocabularyJson);
  struct Case {
    std::vector<std::int64_t> tokens;
    std::string text;
  };
  // Unknown ids (1, 3, 4, 99) and empty pieces add nothing. The word marker becomes a space and
  // the leading one is dropped. A byte run that does not complete a character becomes U+FFFD.
  const Case cases[] = {
      {{}, ""},
      {{1, 3, 4}, ""},
      {{20, 21}, "hello world"},
      {{22, 23, 24}, "\u00e9s"},
      {{22, 25, 23, 24}, "\u00e9s"},  // a control piece between the bytes does not split them
      {{20, 22}, "hello\ufffd"},
      {{22, 20}, "\ufffd hello"},
      {{20, 99, 30, 26}, "hello!"},
  };
  // Every case uses the vocabulary parsed from the shared JSON.
  for (const Case& c : cases) EXPECT_EQ(CoherePipeline::convertTokensToText(c.tokens, vocabulary), c.text);

  // Only the exact form "<0x" plus two hex digits plus ">" parses, in either letter case; a bad
  // digit, a missing or extra ">" or another opening character gives nullopt.
  const std::pair<const char*, std::optional<std::uint8_t>> pieces[] = {
      {"<0xC3>", 0xC3}, {"<0xa9>", 0xA9}, {"<0x0G>", std::nullopt}, {"<0xC3", std::nullopt}, {"<0xC3>>", std::nullopt},
      {"(0xC3>", std::nullopt}};
  for (const auto& [piece, byte] : pieces) EXPECT_EQ(CoherePipeline::parseByteFallback(piece), byte) << piece;
}

// Valid frames are ceil(featureLength × sequence / 3500), clamped to 1..sequence. 7 gives
// ceil(0.876) = 1, 8 gives ceil(1.001) = 2, and 0 still gives 1.
TEST(CohereTextTest, ValidEncoderFrames) {
  const std::tuple<std::int64_t, std::int64_t, std::int64_t> cases[] = {
      {3500, 438, 438}, {3500, 300, 300}, {1, 438, 1}, {0, 438, 1}, {100, 438, 13}, {7, 438, 1}, {8, 438, 2}};
  for (const auto& [featureLength, sequence, valid] : cases) {
    // The last two arguments are the mel length 3500 and the default sequence 438.
    EXPECT_EQ(CoherePipeline::encoderValidFrames(featureLength, sequence, 3500, 438), valid) << featureLength;
  }
}

// A 64-band extractor is refused at construction with invalidInput, while the fixture's 128 bands
// load.
TEST(CohereTextTest, PipelineRefusesAnExtractorWithTooFewBands) {
  EXPECT_EQ(expectError<CohereAsrError>([] { CoherePipeline pipeline(cohereExtractor(64)); }, &CohereAsrError::kind),
            CohereAsrError::Kind::invalidInput);
}

}  // namespace
}  // namespace quenvox
