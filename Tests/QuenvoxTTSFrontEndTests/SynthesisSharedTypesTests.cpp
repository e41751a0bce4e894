// The synthesis errors with their descriptions, the compute-unit presets, the Kokoro variants
// and languages, and the cache root under the home folder.

#include <gtest/gtest.h>

#include <stdexcept>

#include "Platform/Files/FileError.hpp"
#include "Quenvox/TTS/G2P/MultilingualG2PLanguage.hpp"
#include "Quenvox/TTS/Shared/TTSError.hpp"
#include "Quenvox/TTS/Shared/TtsCacheDirectory.hpp"
#include "Quenvox/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "Quenvox/TTS/TtsBackend.hpp"
#include "Quenvox/TTS/TtsConstants.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;

// Covers value types shared across synthesis. ZoruviVovError and TTSError build their messages
// from their factory arguments and keep those arguments readable through accessors. The variant,
// backend, preset and language enums convert to and from raw strings, and presets also from
// command-line strings. A voice-name lookup maps voice names to G2P languages. TtsCacheDirectory
// creates the cache folders under the HOME folder and reports file-system failures as
// platform::FileError.
TEST(SynthesisErrors, EveryCaseDescribesItself) {
  // A plain std::runtime_error, whose what() text predictionFailed embeds in its message.
  const auto underlying = std::make_exception_ptr(std::runtime_error("bad tensor"));
  // Each case pairs a factory call with its full message. voiceNotFound joins the available voices
  // with ", " and leaves nothing after "Available: " when the list is empty. predictionFailed
  // takes the text of the exception it wraps, including a TTSError's description.
  const struct {
    ZoruviVovError error;
    const char* description;
  } cases[] = {
      {ZoruviVovError::modelNotLoaded("albert"), "ZoruviVov model 'albert' not loaded. Call initialize() first."},
      {ZoruviVovError::downloadFailed("timeout"), "ZoruviVov download failed: timeout"},
      {ZoruviVovError::vocabMissing("/m/vocab.json"), "ZoruviVov vocab.json not found at /m/vocab.json."},
      {ZoruviVovError::vocabParseFailed("/m/vocab.json", "no object"),
       "ZoruviVov vocab.json at /m/vocab.json is malformed: no object"},
      {ZoruviVovError::voicePackMissing("/m/v.bin"), "ZoruviVov voice pack not found at /m/v.bin."},
      {ZoruviVovError::voiceNotFound("xx", ZoruviVovVariant::french, {"ff_siwis"}),
       "ZoruviVov voice 'xx' is not available for the french variant. Available: ff_siwis"},
      {ZoruviVovError::voiceNotFound("yy", ZoruviVovVariant::mandarin, {"zf_a", "zm_b"}),
       "ZoruviVov voice 'yy' is not available for the mandarin variant. Available: zf_a, zm_b"},
      {ZoruviVovError::voiceNotFound("zz", ZoruviVovVariant::english, {}),
       "ZoruviVov voice 'zz' is not available for the english variant. Available: "},
      {ZoruviVovError::invalidVoicePack("short"), "ZoruviVov voice pack is invalid: short"},
      {ZoruviVovError::phonemeSequenceTooLong(600), "ZoruviVov phoneme sequence has 600 characters (max 510)."},
      {ZoruviVovError::inputProcessingFailed("no lexicon"), "ZoruviVov input processing failed: no lexicon"},
      {ZoruviVovError::acousticFramesExceedCap(900, 800),
       "ZoruviVov PostAlbert produced T_a=900 frames > MAX_FRAMES=800. Chunk the input."},
      {ZoruviVovError::predictionFailed("vocoder", underlying), "ZoruviVov stage 'vocoder' failed: bad tensor"},
      {ZoruviVovError::predictionFailed("tail", std::make_exception_ptr(TTSError::modelNotFound("Tail"))),
       "ZoruviVov stage 'tail' failed: Model Tail not found"},
      {ZoruviVovError::unexpectedOutputShape("prosody", "[1, 2]", "[1, 3]"),
       "ZoruviVov stage 'prosody' returned unexpected shape (expected [1, 2], got [1, 3])."},
      {ZoruviVovError::nonFiniteModelOutput("noise", "audio"),
       "ZoruviVov stage 'noise' returned non-finite values in 'audio'. The CoreML runtime mis-executed the model on "
       "this OS (seen on iOS 27 betas, see Quenvox issue #738)."},
      {ZoruviVovError::audioConversionFailed("rate"), "ZoruviVov audio conversion failed: rate"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.localizedDescription(), c.description);
    // what() returns the same text as localizedDescription, so either accessor gives the full
    // message.
    EXPECT_STREQ(c.error.what(), c.description);
  }

  const TTSError ttsCases[] = {TTSError::downloadFailed("offline"), TTSError::corruptedModel("Decoder"),
                               TTSError::modelNotFound("Encoder"), TTSError::processingFailed("empty")};
  const char* ttsDescriptions[] = {"Download failed: offline", "Model Decoder is corrupted", "Model Encoder not found",
                                   "Processing failed: empty"};
  // Each TTSError factory puts its argument into a fixed phrase; the corrupted and not-found cases
  // wrap a model name.
  for (std::size_t i = 0; i < std::size(ttsCases); ++i) EXPECT_EQ(ttsCases[i].localizedDescription(), ttsDescriptions[i]);
}

TEST(SynthesisErrors, CasesKeepTheirPayloads) {
  const auto notFound = ZoruviVovError::voiceNotFound("xx", ZoruviVovVariant::spanish, {"ef_dora"});
  EXPECT_EQ(notFound.kind(), ZoruviVovError::Kind::voiceNotFound);
  // voiceNotFound keeps the requested voice in text(), with the variant and the available list as
  // separate fields.
  EXPECT_EQ(notFound.text(), "xx");
  EXPECT_EQ(notFound.variant(), ZoruviVovVariant::spanish);
  EXPECT_EQ(notFound.available(), std::vector<std::string>{"ef_dora"});
  const auto frames = ZoruviVovError::acousticFramesExceedCap(9, 8);
  // acousticFramesExceedCap keeps both numbers, the frame count in have() and the limit in cap().
  EXPECT_EQ(frames.have(), 9);
  EXPECT_EQ(frames.cap(), 8);
  EXPECT_EQ(ZoruviVovError::nonFiniteModelOutput("s", "out").output(), "out");
  // vocabParseFailed keeps its path as a std::filesystem::path.
  EXPECT_EQ(ZoruviVovError::vocabParseFailed("/a/b", "t").path(), fs::path("/a/b"));
  EXPECT_EQ(ZoruviVovError::inputProcessingFailed("x").kind(), ZoruviVovError::Kind::inputProcessingFailed);
}

TEST(SynthesisVariants, RawValuesAreTheCaseNamesInOrder) {
  const char* names[] = {"english", "mandarin", "japanese", "spanish", "french"};
  // The ASSERT stops the indexed loop from reading past names when the number of variants changes.
  ASSERT_EQ(allZoruviVovVariants.size(), std::size(names));
  for (std::size_t i = 0; i < allZoruviVovVariants.size(); ++i) {
    EXPECT_EQ(rawValue(allZoruviVovVariants[i]), names[i]);
    // Raw values are the lower-case case names, and parsing them back is exact and case-sensitive,
    // as "French" shows.
    EXPECT_EQ(zoruviVovVariantFromRawValue(names[i]), allZoruviVovVariants[i]);
  }
  EXPECT_EQ(zoruviVovVariantFromRawValue("French"), std::nullopt);
  // This test checks only the first and last backends.
  EXPECT_EQ(allTtsBackends.front(), TtsBackend::pocketTts);
  EXPECT_EQ(allTtsBackends.back(), TtsBackend::chatterboxNano);
  EXPECT_EQ(TtsConstants::recommendedVoice, "af_heart");
}

TEST(SynthesisPresets, CommandLineAndRawValues) {
  using P = TtsComputeUnitPreset;
  // Command-line parsing ignores case and accepts several aliases per preset. It does not trim
  // spaces, and it rejects the empty string, "auto" and the raw spelling "allAne".
  const struct {
    const char* text;
    std::optional<P> preset;
  } cli[] = {
      {"default", P::default_}, {"ANE", P::allAne},         {"Neural-Engine", P::allAne}, {"all-ane", P::allAne},
      {"GPU", P::cpuAndGpu},    {"cpuandgpu", P::cpuAndGpu}, {"cpu", P::cpuOnly},          {"CPU-ONLY", P::cpuOnly},
      {"M5", P::aneTailGpu},    {"anetailgpu", P::aneTailGpu}, {" gpu", std::nullopt},     {"", std::nullopt},
      {"auto", std::nullopt},   {"allAne", std::nullopt},
  };
  for (const auto& c : cli) EXPECT_EQ(ttsComputeUnitPresetFromCliValue(c.text), c.preset) << c.text;

  // Raw values, by contrast, match only their exact camel-case spelling.
  EXPECT_EQ(ttsComputeUnitPresetFromRawValue("allAne"), P::allAne);
  EXPECT_EQ(ttsComputeUnitPresetFromRawValue("all-ane"), std::nullopt);
  EXPECT_EQ(ttsComputeUnitPresetFromRawValue("AllAne"), std::nullopt);
  const char* raws[] = {"default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu"};
  const char* clis[] = {"default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu"};
  // The loop indexes both arrays by the preset list, so that list must keep this order and hold no
  // more than five presets.
  for (std::size_t i = 0; i < allTtsComputeUnitPresets.size(); ++i) {
    EXPECT_EQ(rawValue(allTtsComputeUnitPresets[i]), raws[i]);
    EXPECT_EQ(cliValue(allTtsComputeUnitPresets[i]), clis[i]);
  }
  using platform::MLComputeUnits;
  // default and aneTailGpu map to no single MLComputeUnits value; the other three map to one each.
  EXPECT_EQ(uniformUnits(P::default_), std::nullopt);
  EXPECT_EQ(uniformUnits(P::aneTailGpu), std::nullopt);
  EXPECT_EQ(uniformUnits(P::cpuOnly), MLComputeUnits::cpuOnly);
  EXPECT_EQ(uniformUnits(P::cpuAndGpu), MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(uniformUnits(P::allAne), MLComputeUnits::cpuAndNeuralEngine);
}

TEST(SynthesisLanguages, TagsAndKokoroVoices) {
  using L = MultilingualG2PLanguage;
  const char* codes[] = {"eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn"};
  ASSERT_EQ(allMultilingualG2PLanguages.size(), std::size(codes));
  for (std::size_t i = 0; i < std::size(codes); ++i) {
    EXPECT_EQ(charsiuCode(allMultilingualG2PLanguages[i]), codes[i]);
    // Each code parses back to its own language, so the raw value of a language is this code.
    EXPECT_EQ(multilingualG2PLanguageFromRawValue(codes[i]), allMultilingualG2PLanguages[i]);
  }
  // prefix wraps the code in angle brackets and appends ": ", the tag the model tests see ahead of
  // each word.
  EXPECT_EQ(prefix(L::french), "<fra>: ");
  EXPECT_EQ(prefix(L::brazilianPortuguese), "<por-bz>: ");
  // The language is read from the first letter of the voice name, which must be a known lower-case
  // letter. Empty and one-character names give nothing, while the two-character "em" is enough.
  const struct {
    const char* voice;
    std::optional<L> language;
  } voices[] = {
      {"af_heart", L::americanEnglish}, {"bm_lewis", L::britishEnglish}, {"ff_siwis", L::french},
      {"zm_yunxi", L::mandarinChinese}, {"pf_dora", L::brazilianPortuguese}, {"em", L::spanish},
      {"AF_heart", std::nullopt},       {"xf_test", std::nullopt},         {"f", std::nullopt},
      {"a", std::nullopt},              {"", std::nullopt},
  };
  for (const auto& v : voices) EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice(v.voice), v.language) << v.voice;
}

TEST(SynthesisCacheDirectory, CreatedUnderTheHomeFolderOnce) {
  testsupport::TemporaryDirectory home;
  testsupport::ScopedEnvironment guard("HOME", home.path().string());
  const fs::path expected = home.path() / ".cache" / "quenvox";
  ASSERT_FALSE(fs::exists(expected));
  // ensure returns HOME/.cache/quenvox and creates the folder when it is missing.
  EXPECT_EQ(TtsCacheDirectory::ensure(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  fs::create_directories(expected / "Models");
  // A second call with the folder present returns the same path and leaves what was made inside
  // it.
  EXPECT_EQ(TtsCacheDirectory::ensure(), expected);
  EXPECT_TRUE(fs::is_directory(expected / "Models"));
}

TEST(SynthesisCacheDirectory, TheModelsFolderIsMadeOnceThenTakenAsItIs) {
  testsupport::TemporaryDirectory home;
  testsupport::ScopedEnvironment guard("HOME", home.path().string());
  const fs::path expected = home.path() / ".cache" / "quenvox" / "Models";
  EXPECT_EQ(TtsCacheDirectory::ensureModels(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  testsupport::writeFile(expected / "kept.bin", "x");
  // The second call finds the Models folder and returns it with its contents in place.
  EXPECT_EQ(TtsCacheDirectory::ensureModels(), expected);
  EXPECT_TRUE(fs::exists(expected / "kept.bin"));
}

TEST(SynthesisCacheDirectory, FailuresAreFileErrors) {
  testsupport::TemporaryDirectory home;
  // A file where the ".cache" folder should be: creation fails with the file error.
  testsupport::writeFile(home.path() / ".cache", "x");
  testsupport::ScopedEnvironment guard("HOME", home.path().string());
  // With .cache being a file, the folder cannot be created under it, and the failure comes out as
  // FileError.
  EXPECT_TRUE(testsupport::expectError<platform::FileError>([] { TtsCacheDirectory::ensure(); }));
  // ensure also accepts an Environment lookup; one that finds no HOME makes it fail with FileError
  // as well.
  const platform::Environment noHome = [](const char*) { return std::optional<std::string>(); };
  EXPECT_TRUE(testsupport::expectError<platform::FileError>([&] { TtsCacheDirectory::ensure(noHome); }));
}

}  // namespace
}  // namespace quenvox
