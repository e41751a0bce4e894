// The multilingual manager's stored state and session settings: construction defaults, the
// setters with their log lines, the forced language prefix, the stream-state reset, token
// timings, and the rules of the environment switches.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>

#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualSwitches.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/Streaming/NemotronMultilingualModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace nemotronmultilingualmanagertests {

using Manager = StreamingNemotronMultilingualAsrManager;
// The log category whose lines the tests read back through messages(kCategory, level).
constexpr std::string_view kCategory = "NemotronMultilingualStreaming";
using Level = AppLogger::Level;
using Role = NemotronMultilingualModelRole;
using platform::MLMultiArrayDataType;

// Compares each element through value(i) and stops at the first nonzero one; an array with no
// elements counts as all zero.
bool allZero(const platform::MLMultiArray& array) {
  for (std::int64_t i = 0; i < array.count(); ++i) {
    if (array.value(i) != 0) return false;
  }
  return true;
}

// A manager over the small export of the doubles, loaded.
struct LoadedManager {
  // The shared call log goes into the export options before the doubles are written, so the model
  // doubles record each prediction the manager makes. Members are built in declaration order, so
  // the folder and the log exist before the manager, and the manager is destroyed before the
  // folder.
  explicit LoadedManager(testsupport::MultilingualExportOptions options = {},
                         NemotronMultilingualStreamingConfig geometry = testsupport::smallMultilingualGeometry()) {
    options.calls = calls;
    testsupport::writeMultilingualExport(folder.path(), geometry, options);
    manager.loadModels(folder.path());
    // Drops the calls made while loading, so a test's call log holds only the predictions its own
    // steps caused.
    calls->clear();
  }

  testsupport::TemporaryDirectory folder;
  std::shared_ptr<testsupport::ModelCallLog> calls = std::make_shared<testsupport::ModelCallLog>();
  Manager manager;
};

TEST(MultilingualManagerTest, ANewManagerHoldsTheDefaultsAndNoModels) {
  const Manager manager;
  EXPECT_EQ(manager.promptId(), 101);
  EXPECT_FALSE(manager.forcedPrefixEnabled());
  EXPECT_EQ(manager.detectedLanguage(), std::nullopt);
  EXPECT_EQ(manager.currentLanguageCode(), std::nullopt);
  EXPECT_EQ(manager.statistics(), Manager::Statistics{});
  EXPECT_EQ(manager.config(), NemotronMultilingualStreamingConfig{});
  // Without an argument the manager uses cpuAndNeuralEngine with the flag set; the single-argument
  // constructor checked at the end stores its configuration as given.
  EXPECT_EQ(manager.mlConfiguration(), (platform::MLModelConfiguration{platform::MLComputeUnits::cpuAndNeuralEngine, true}));
  EXPECT_FALSE(manager.appendTerminalPunctuation());
  EXPECT_EQ(manager.modelDirectory(), std::nullopt);
  EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);
  EXPECT_EQ(manager.tokenizer(), nullptr);
  EXPECT_FALSE(manager.melExtractor());
  EXPECT_FALSE(manager.vocabularyBiasActive());
  // Before any load, no role has a model or prediction options.
  for (const auto role : allNemotronMultilingualModelRoles) {
    EXPECT_EQ(manager.models().model(role), nullptr);
    EXPECT_EQ(manager.predictionOptions(role), std::nullopt);
  }
  const auto state = manager.streamState();
  // The unloaded default last token; after loading the small export the reset value is 32, as
  // later tests show.
  EXPECT_EQ(state.lastToken, 13087);
  EXPECT_EQ(state.cacheChannel, nullptr);
  EXPECT_EQ(state.hState, nullptr);
  EXPECT_EQ(manager.stepBuffers().tokenInputBuf, nullptr);

  const platform::MLModelConfiguration given{platform::MLComputeUnits::cpuOnly, false};
  EXPECT_EQ(Manager(given).mlConfiguration(), given);
}

TEST(MultilingualManagerTest, SettersChangeOnlyTheirSettingAndSayWhatTheyDid) {
  testsupport::ScopedLogCapture log;
  LoadedManager loaded;  // prompts: "auto" 101, "en-US" 3, "fr" 5
  Manager& manager = loaded.manager;
  // Discards the load's log lines, so back() below sees only the setters' lines.
  log->clear();

  struct Case {
    std::optional<std::string> language;
    std::int64_t prompt;
    const char* line;
  };
  // Region variants resolve to the loaded prompt of their language: "en_US" takes the "en-US"
  // prompt 3 and "fr-CA" takes the "fr" prompt 5.
  const Case cases[] = {
      {std::nullopt, 101, "Prompt id set to 101 for language auto"},
      {"en_US", 3, "Prompt id set to 3 for language en_US"},
      {"fr-CA", 5, "Prompt id set to 5 for language fr-CA"},
      {"de", 101, "Prompt id set to 101 for language de"},  // unknown: the default, the code kept
  };
  for (const auto& c : cases) {
    manager.setLanguage(c.language);
    EXPECT_EQ(manager.promptId(), c.prompt);
    // The stored code is the one passed in, not the prompt table's spelling, and an unset language
    // stays unset.
    EXPECT_EQ(manager.currentLanguageCode(), c.language);
    // The log line names the language as passed, or "auto" when none is given.
    EXPECT_EQ(log->messages(kCategory, Level::info).back(), c.line);
  }

  const auto before = log->systemLog().size();
  // Setting a prompt id directly leaves the language code as it was and adds no log line.
  manager.setPromptId(7);
  EXPECT_EQ(manager.promptId(), 7);
  EXPECT_EQ(manager.currentLanguageCode(), "de");
  EXPECT_EQ(log->systemLog().size(), before);  // nothing logged

  // 1 << 31 is 2147483648, one past the largest 32-bit signed value 2147483647, so it is refused
  // and the previous id 7 is kept.
  manager.setPromptId(std::int64_t{1} << 31);  // beyond the encoder's 32-bit input
  EXPECT_EQ(manager.promptId(), 7);
  EXPECT_EQ(log->messages(kCategory, Level::warning).back(),
            "Prompt id 2147483648 does not fit the encoder's 32-bit prompt_id; keeping 7");

  manager.setAppendTerminalPunctuation(true);
  EXPECT_TRUE(manager.appendTerminalPunctuation());
  manager.setForcedPrefix(false);
  EXPECT_EQ(log->messages(kCategory, Level::info).back(), "Forced prefix disabled");
  // None of these setters runs a model while the forced prefix is off.
  EXPECT_TRUE(loaded.calls->calls().empty());
}

TEST(MultilingualManagerTest, TurningTheForcedPrefixOnWithoutModelsSeedsNothing) {
  testsupport::ScopedLogCapture log;
  Manager manager;
  manager.setLanguage("en");
  // With no models loaded, enabling the prefix only sets the flag and logs it; there is no tag to
  // seed, so no language is detected. The prompt stays 101 because no prompt table is loaded.
  manager.setForcedPrefix(true);
  EXPECT_TRUE(manager.forcedPrefixEnabled());
  EXPECT_EQ(log->messages(kCategory, Level::info),
            (std::vector<std::string>{"Prompt id set to 101 for language en", "Forced prefix enabled"}));
  EXPECT_EQ(manager.detectedLanguage(), std::nullopt);
}

TEST(MultilingualManagerTest, TheForcedPrefixSeedsTheDecoderWithTheLanguagesTag) {
  testsupport::ScopedLogCapture log;
  LoadedManager loaded;
  Manager& manager = loaded.manager;
  const auto fresh = manager.streamState();
  manager.setLanguage("en");
  // While the prefix is off, choosing a language runs no model.
  EXPECT_TRUE(loaded.calls->calls().empty());  // no prefix yet

  manager.setForcedPrefix(true);
  // Enabling the prefix runs the decoder once, on the language's tag token 30.
  EXPECT_EQ(loaded.calls->calls(), (std::vector<testsupport::ModelCallLog::Call>{{"decoder", 30}}));
  const auto seeded = manager.streamState();
  EXPECT_EQ(seeded.lastToken, 30);
  EXPECT_NE(seeded.hState, fresh.hState);
  EXPECT_EQ(seeded.hState->value(0), 1);   // the double's h_out: h_in + 1
  EXPECT_EQ(seeded.cState->value(0), 30);  // and c_out: the fed token
  // A seed also records the seeded language as the detected one.
  EXPECT_EQ(manager.detectedLanguage(), "en");
  EXPECT_EQ(log->messages(kCategory, Level::info).back(), "Forced prefix: seeded decoder with lang-tag token id 30 for en");

  // Choosing another language seeds again; a later language does not change the detected one.
  manager.setLanguage("fr");
  // With the prefix on, setLanguage seeds at once; "fr" uses tag 31.
  EXPECT_EQ(manager.streamState().lastToken, 31);
  EXPECT_EQ(manager.detectedLanguage(), "en");

  // A language without a tag: one line, no change. Turning the prefix off undoes nothing.
  manager.setLanguage("de");
  EXPECT_EQ(log->messages(kCategory, Level::info).back(), "Forced prefix: no lang-tag token for de; skipping seed");
  EXPECT_TRUE(log->messages(kCategory, Level::warning).empty());  // a language without a tag is no fault
  EXPECT_TRUE(log->messages(kCategory, Level::error).empty());
  EXPECT_EQ(manager.streamState().lastToken, 31);
  manager.setForcedPrefix(false);
  EXPECT_EQ(manager.streamState().lastToken, 31);
  // Only the "en" and "fr" seeds reached the decoder; the untagged "de" and turning the prefix off
  // add no call.
  EXPECT_EQ(loaded.calls->calls().size(), 2u);
}

TEST(MultilingualManagerTest, ASeedThatCannotBeMadeIsLoggedAndChangesNothing) {
  {
    testsupport::ScopedLogCapture log;
    // This double's decoder returns no h_out/c_out, so the seed is dropped with a warning.
    LoadedManager loaded({.decoderOmitsState = true});
    loaded.manager.setLanguage("en");
    loaded.manager.setForcedPrefix(true);
    EXPECT_EQ(log->messages(kCategory, Level::warning).back(), "Forced prefix: decoder did not return h_out/c_out; skipping");
    EXPECT_TRUE(log->messages(kCategory, Level::error).empty());  // skipped, not failed
    // 32 is the loaded reset token; the seed did not replace it.
    EXPECT_EQ(loaded.manager.streamState().lastToken, 32);
    EXPECT_EQ(loaded.manager.detectedLanguage(), std::nullopt);
  }
  // A decoder that refuses the state it is given: the prediction's error is logged, not thrown.
  testsupport::ScopedLogCapture log;
  testsupport::TemporaryDirectory folder;
  auto geometry = testsupport::smallMultilingualGeometry();
  testsupport::writeMultilingualExport(folder.path(), geometry);
  // The export is written first with two decoder layers; the metadata is then rewritten with one,
  // so the state the manager builds does not match the decoder's declared input.
  geometry.decoderLayers = 1;  // the decoder declares two layers
  testsupport::writeMultilingualMetadata(folder.path() / "metadata.json", geometry);
  Manager manager;
  manager.loadModels(folder.path());
  manager.setLanguage("en");
  // The prediction error is caught inside setForcedPrefix and turned into exactly one error line.
  EXPECT_NO_THROW(manager.setForcedPrefix(true));
  const auto errors = log->messages(kCategory, Level::error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Forced prefix seeding failed: model decoder.mlmodelc: input")) << errors[0];
  EXPECT_EQ(manager.streamState().lastToken, 32);
}

TEST(MultilingualManagerTest, ResettingTheStreamStateMakesFreshArraysAndKeepsTheSettings) {
  // A stateful encoder gives the stream an encoder model state that a reset must replace.
  LoadedManager loaded({.statefulEncoder = true});
  Manager& manager = loaded.manager;
  manager.setLanguage("fr");
  manager.setForcedPrefix(true);  // moves the decoder state on
  manager.setAppendTerminalPunctuation(true);
  // These settings, the prefix and the vocabulary, must all survive the reset.
  manager.setPartialCallback([](const std::string&) {});
  manager.setCustomVocabulary({CustomVocabularyTerm({.text = "kubernetes"})});
  const auto before = manager.streamState();
  ASSERT_NE(before.encoderState, nullptr);

  manager.resetStates();
  const auto after = manager.streamState();
  const auto geometry = testsupport::smallMultilingualGeometry();
  EXPECT_EQ(after.cacheChannel->shape(), geometry.cacheChannelShape);
  EXPECT_EQ(after.cacheTime->shape(), geometry.cacheTimeShape);
  // The encoder caches take their shapes from the loaded geometry and start at zero, while
  // cacheLen is an int32 holding 1.
  EXPECT_TRUE(allZero(*after.cacheChannel) && allZero(*after.cacheTime));
  EXPECT_EQ(after.cacheLen->dataType(), MLMultiArrayDataType::int32);
  EXPECT_EQ(after.cacheLen->value(0), 1);
  EXPECT_NE(after.encoderState, before.encoderState);  // a fresh model state of the encoder
  // The decoder states follow the small geometry's two decoder layers with batch 1.
  EXPECT_EQ(after.hState->shape(), (std::vector<std::int64_t>{2, 1, 640}));
  EXPECT_TRUE(allZero(*after.hState) && allZero(*after.cState));
  // h and c get separate arrays, so writing one cannot change the other.
  EXPECT_NE(after.hState, after.cState);
  // A reset returns the last token to 32 and does not seed again, even with the prefix on; the
  // detected language below is still kept.
  EXPECT_EQ(after.lastToken, 32);
  // The carried mel frames and any prefetched encoder output are dropped.
  EXPECT_EQ(after.melCache, nullptr);
  EXPECT_EQ(after.prefetchedEncoded, nullptr);

  EXPECT_EQ(manager.promptId(), 5);
  EXPECT_EQ(manager.currentLanguageCode(), "fr");
  EXPECT_TRUE(manager.forcedPrefixEnabled());
  EXPECT_TRUE(manager.appendTerminalPunctuation());
  EXPECT_EQ(manager.vocabularyTerms().size(), 1u);
  EXPECT_EQ(manager.detectedLanguage(), "fr");

  // A stateless encoder's state stays as it was: none.
  LoadedManager stateless;
  stateless.manager.resetStates();
  EXPECT_EQ(stateless.manager.streamState().encoderState, nullptr);
}

TEST(MultilingualManagerTest, AStateResetIsSeenWholeOrNotAtAll) {
  LoadedManager loaded;
  Manager& manager = loaded.manager;
  std::atomic<bool> done{false};
  // 2000 resets run on another thread while this thread takes snapshots; done is atomic so the
  // loop sees when they finish.
  auto resets = std::async(std::launch::async, [&] {
    for (int reset = 0; reset < 2000; ++reset) manager.resetStates();
    done = true;
  });
  // Every reset makes new arrays; the previous snapshot keeps its arrays alive, so a new one
  // never reuses an address. A snapshot shares all of its arrays with the one before or none.
  auto previous = manager.streamState();
  int mixed = 0;
  while (!done) {
    const auto state = manager.streamState();
    // Counts how many of the five arrays this snapshot shares with the previous one: 5 means no
    // reset happened between them, 0 means a whole reset was seen.
    const int same = (state.cacheChannel == previous.cacheChannel) + (state.cacheTime == previous.cacheTime) +
                     (state.cacheLen == previous.cacheLen) + (state.hState == previous.hState) +
                     (state.cState == previous.cState);
    if (same != 0 && same != 5) ++mixed;
    previous = state;
  }
  // get() waits for the reset thread and rethrows anything it threw.
  resets.get();
  EXPECT_EQ(mixed, 0) << "snapshots that saw half a reset";
}

TEST(MultilingualManagerTest, AResetThatFailsStoresWhatItMadeBeforeTheFailure) {
  // An encoder whose declared state cannot be allocated: the load fails making it, after
  // storing the encoder, and so does every reset.
  testsupport::TemporaryDirectory folder;
  const auto geometry = testsupport::smallMultilingualGeometry();
  testsupport::writeMultilingualExport(folder.path(), geometry);
  auto vast = geometry;
  // A 1 × 2^30 × 2^30 cache is 2^60 elements, too large to allocate. The bundle written next
  // replaces only the encoder, so the metadata keeps the normal geometry.
  vast.cacheChannelShape = {1, std::int64_t{1} << 30, std::int64_t{1} << 30};
  testsupport::writeMultilingualBundle(folder.path(), vast, "encoder", {.statefulEncoder = true});
  Manager manager;
  EXPECT_THROW(manager.loadModels(folder.path()), platform::MLModelError);
  // The encoder model is stored before its state fails to allocate.
  ASSERT_NE(manager.models().model(Role::encoder), nullptr);

  EXPECT_THROW(manager.resetStates(), platform::MLModelError);
  const auto state = manager.streamState();
  ASSERT_NE(state.cacheChannel, nullptr);  // made before the encoder's state: stored
  // The stored cache follows the metadata geometry, not the encoder's vast declared state.
  EXPECT_EQ(state.cacheChannel->shape(), geometry.cacheChannelShape);
  EXPECT_EQ(state.cacheLen->value(0), 1);
  EXPECT_EQ(state.encoderState, nullptr);  // the failure and all after it: not stored
  EXPECT_EQ(state.hState, nullptr);
  EXPECT_EQ(state.cState, nullptr);
}

TEST(MultilingualManagerTest, TheCarriedMelFramesFollowTheLoadedGeometry) {
  LoadedManager loaded;  // 16 bands, 20 input frames, 4 carried
  const auto chunk = platform::MLMultiArray::make({1, 16, 17}, MLMultiArrayDataType::float32);
  // Each row runs 1 to 17 by column, so a value names its frame: column k holds k + 1.
  for (std::int64_t i = 0; i < chunk->count(); ++i) chunk->setValue(i, static_cast<double>(i % 17 + 1));
  // The 4 carried frames (all zero at first) come before the chunk, and the result is cut to 20
  // frames. In the first row, columns 4 to 19 hold the chunk's frames 1 to 16, so its 17th frame
  // is not there.
  const auto input = loaded.manager.prependMelCache(*chunk);
  ASSERT_EQ(input->shape(), (std::vector<std::int64_t>{1, 16, 20}));
  EXPECT_EQ(input->value(3), 0);  // nothing carried yet
  EXPECT_EQ(input->value(4), 1);
  EXPECT_EQ(input->value(19), 16);
  // The carry is the chunk's last 4 frames, columns 13 to 16, so its first value is 14.
  const auto carried = loaded.manager.extractMelCache(*chunk);
  ASSERT_EQ(carried->shape(), (std::vector<std::int64_t>{1, 16, 4}));
  EXPECT_EQ(carried->value(0), 14);
}

TEST(MultilingualManagerTest, EmittedTokensAreTimedFromTheFrameBaseExceptLanguageTags) {
  // Token 13 at frame 3 of a chunk whose frame base is 28: frame 31.
  const auto timing = Manager::tokenTiming(13, 28 + 3, nullptr);
  EXPECT_EQ(timing, (TokenTiming{"", 13, 31 * 0.08, 31 * 0.08 + 0.08, 1.0f}));
  EXPECT_DOUBLE_EQ(timing.startTime, 2.48);
  EXPECT_DOUBLE_EQ(timing.endTime, 2.56);

  LoadedManager loaded;
  Manager& manager = loaded.manager;
  const auto tokenizer = manager.tokenizer();
  // On a freshly loaded manager the frame base is zero, so frame 3 starts at 0.24.
  manager.appendTokenTiming(13, 3, tokenizer.get());
  manager.appendTokenTiming(30, 4, tokenizer.get());   // "<en>": no timing
  manager.appendTokenTiming(999, 5, tokenizer.get());  // no piece: empty text
  EXPECT_EQ(manager.getTokenTimings(), (std::vector<TokenTiming>{{"\u2581w13", 13, 3 * 0.08, 3 * 0.08 + 0.08, 1.0f},
                                                                 {"", 999, 5 * 0.08, 5 * 0.08 + 0.08, 1.0f}}));

  EXPECT_EQ(Manager::tokenizerPiece(30, *tokenizer), "<en>");
  EXPECT_EQ(Manager::tokenizerPiece(13, *tokenizer), "w13");
  EXPECT_EQ(Manager::tokenizerPiece(999, *tokenizer), std::nullopt);
}

TEST(MultilingualSwitchesTest, TheEnergyGateSettings) {
  namespace switches = NemotronMultilingualSwitches;
  // A threshold counts only if the whole string parses as a finite number strictly between 0 and
  // 1. Values outside that range, words, surrounding spaces, empty strings and an unset variable
  // all give 0.
  const std::pair<std::optional<std::string_view>, float> thresholds[] = {
      {"0.02", 0.02f}, {"0.999", 0.999f}, {"1e-3", 0.001f}, {"1", 0},     {"0", 0},     {"-0.1", 0}, {"word", 0},
      {"nan", 0},      {"inf", 0},        {" 0.5", 0},      {"0.5 ", 0},  {"", 0},      {std::nullopt, 0}};
  for (const auto& [value, expected] : thresholds) {
    EXPECT_EQ(switches::vadRmsThreshold(value), expected) << value.value_or("(unset)");
  }
  // A hangover must be a positive whole number with no spaces; a leading "+" is accepted, and
  // anything else gives the default 2.
  const std::pair<std::optional<std::string_view>, std::int64_t> hangovers[] = {
      {"3", 3}, {"+3", 3}, {"17", 17}, {"0", 2}, {"-1", 2}, {"3.5", 2}, {" 3", 2}, {"3 ", 2}, {"", 2}, {std::nullopt, 2}};
  for (const auto& [value, expected] : hangovers) {
    EXPECT_EQ(switches::vadHangoverChunks(value), expected) << value.value_or("(unset)");
  }
}

TEST(MultilingualSwitchesTest, TheBiasTraceAndTheSpeculativeSwitch) {
  namespace switches = NemotronMultilingualSwitches;
  // The bias trace is off only when unset, empty, "0" or "false" in the cases shown; any other
  // text turns it on, even "no" and "00".
  const std::pair<std::optional<std::string_view>, bool> biasLog[] = {
      {std::nullopt, false}, {"", false}, {"0", false}, {"false", false}, {"FALSE", false}, {"False", false},
      {"1", true},           {"yes", true}, {"no", true}, {"00", true}};
  for (const auto& [value, expected] : biasLog) {
    EXPECT_EQ(switches::nemotronBiasLogEnabled(value), expected) << value.value_or("(unset)");
  }
  // Speculation is disabled only by "0", "no" or "false", in any of the cases shown; "off", "1",
  // empty and unset leave it enabled.
  const std::pair<std::optional<std::string_view>, bool> disabled[] = {
      {std::nullopt, false}, {"", false}, {"1", false}, {"off", false}, {"0", true},
      {"no", true},          {"No", true}, {"FALSE", true}, {"false", true}};
  for (const auto& [value, expected] : disabled) {
    EXPECT_EQ(switches::smartSpeculativeDisabled(value), expected) << value.value_or("(unset)");
  }
}

}  // namespace nemotronmultilingualmanagertests
}  // namespace quenvox
