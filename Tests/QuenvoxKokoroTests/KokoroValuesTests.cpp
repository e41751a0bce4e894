// Variants, voices, constants, stages and timings of the Kokoro family.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Quenvox/Repo.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovComputeUnits.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovStage.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovConstants.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovVariant.hpp"
#include "Support/Kokoro/KokoroFixtures.hpp"

namespace {

using namespace quenvox;
namespace C = ZoruviVovConstants;

// Holding knownVoices' result in one local keeps begin and end on the same object whatever the
// function returns; the search is linear and compares whole voice names.
bool knows(ZoruviVovVariant variant, std::string_view voice) {
  const auto voices = knownVoices(variant);
  return std::find(voices.begin(), voices.end(), voice) != voices.end();
}

// Each variant is checked against its row for its raw name, repository folder, voice layout,
// default voice and voice count, and its voice list must be sorted and must contain the default.
TEST(KokoroVariantTest, EachVariantNamesItsRepositoryVoicesAndDefault) {
  struct Row {
    ZoruviVovVariant variant;
    const char* raw;
    const char* folder;
    bool voicesSubdir;
    const char* defaultVoice;
    std::size_t voices;
  };
  const Row rows[] = {
      {ZoruviVovVariant::english, "english", "kokoro-82m-coreml/ANE", false, "af_heart", 54},
      {ZoruviVovVariant::mandarin, "mandarin", "kokoro-82m-coreml/ANE-zh", true, "zf_001", 103},
      {ZoruviVovVariant::japanese, "japanese", "kokoro-82m-coreml/ANE-ja", true, "jf_alpha", 5},
      {ZoruviVovVariant::spanish, "spanish", "kokoro-82m-coreml/ANE", false, "ef_dora", 3},
      {ZoruviVovVariant::french, "french", "kokoro-82m-coreml/ANE", false, "ff_siwis", 1},
  };
  // ASSERT rather than EXPECT, so a count mismatch stops the test before the loop indexes past the
  // end of either sequence.
  ASSERT_EQ(std::size(rows), allZoruviVovVariants.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(allZoruviVovVariants[i], row.variant);
    EXPECT_EQ(rawValue(row.variant), row.raw);
    EXPECT_EQ(folderName(repo(row.variant)), row.folder);
    EXPECT_EQ(remotePath(repo(row.variant)), "Quenworks/kokoro-82m-coreml");
    EXPECT_EQ(revision(repo(row.variant)), "main");
    EXPECT_EQ(useVoicesSubdir(row.variant), row.voicesSubdir);
    EXPECT_EQ(defaultVoice(row.variant), row.defaultVoice);
    EXPECT_EQ(knownVoices(row.variant).size(), row.voices);
    EXPECT_TRUE(knows(row.variant, row.defaultVoice));
    // Sorted means ascending in plain string order, so "zf_001" comes before "zf_002".
    EXPECT_TRUE(std::is_sorted(knownVoices(row.variant).begin(), knownVoices(row.variant).end()));
  }
  EXPECT_EQ(repo(ZoruviVovVariant::spanish), repo(ZoruviVovVariant::english));
  EXPECT_EQ(repo(ZoruviVovVariant::french), repo(ZoruviVovVariant::english));
}

// Only the exact lowercase raw value parses; a different case, a leading or trailing space, an
// empty string or a short language code all give nullopt.
TEST(KokoroVariantTest, RawValuesMatchExactly) {
  EXPECT_EQ(zoruviVovVariantFromRawValue("english"), ZoruviVovVariant::english);
  for (const auto* text : {"English", "ENGLISH", " english", "english ", "", "zh"}) {
    EXPECT_EQ(zoruviVovVariantFromRawValue(text), std::nullopt) << text;
  }
}

// The lists do not follow voice-name prefixes: "af_maple" belongs to mandarin and not to english.
TEST(KokoroVariantTest, VoiceListsBelongToTheirVariants) {
  EXPECT_TRUE(knows(ZoruviVovVariant::english, "af_heart"));
  EXPECT_FALSE(knows(ZoruviVovVariant::mandarin, "af_heart"));
  EXPECT_TRUE(knows(ZoruviVovVariant::mandarin, "af_maple"));
  EXPECT_FALSE(knows(ZoruviVovVariant::english, "af_maple"));
  EXPECT_TRUE(knows(ZoruviVovVariant::mandarin, "zm_009"));
  // "zf_009" is in no list, although "zm_009" is in mandarin, because one number is never used by
  // both the female and the male voices.
  for (const auto variant : allZoruviVovVariants) EXPECT_FALSE(knows(variant, "zf_009"));

  // The numbered Mandarin voices use each number from 001 to 100 once.
  std::set<int> numbers;
  int female = 0;
  // Of the 103 mandarin voices, the checks below leave 100 numbered ones, so 3 voices (such as
  // "af_maple") are skipped by the prefix test.
  for (const auto voice : C::mandarinVoices) {
    if (voice.substr(0, 3) != "zf_" && voice.substr(0, 3) != "zm_") continue;
    // The bool adds 1 for "zf_" voices and 0 for "zm_" voices.
    female += voice[1] == 'f';
    // stoi turns "009" into 9, and insert's second member is false on a repeat, so a number shared
    // by an "f" voice and an "m" voice fails here and names that voice.
    EXPECT_TRUE(numbers.insert(std::stoi(std::string(voice.substr(3)))).second) << voice;
  }
  // 100 distinct numbers with a minimum of 1 and a maximum of 100 must be exactly 1 to 100.
  EXPECT_EQ(numbers.size(), 100u);
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), 100);
  // 55 female voices out of 100 numbered ones leaves 45 male.
  EXPECT_EQ(female, 55);
}

TEST(KokoroConstantsTest, NumbersAndFileNames) {
  EXPECT_EQ(C::sampleRate, 24000);
  EXPECT_EQ(C::bosTokenId, 0);
  // BOS and EOS share id 0, which is why the vocab tests expect each encoding to start and end
  // with 0.
  EXPECT_EQ(C::eosTokenId, 0);
  EXPECT_EQ(C::maxInputTokens, 512);
  // 510 is maxInputTokens (512) minus the two framing ids.
  EXPECT_EQ(C::maxPhonemeLength, 510);
  // Only the product is pinned: 510 rows of 256 floats, the shape that the voice-pack tests read.
  EXPECT_EQ(C::voicePackRows * C::voicePackCols, 130560);
  EXPECT_EQ(C::maxAcousticFrames, 2000);
  EXPECT_EQ(C::defaultSpeed, 1.0f);
  // Copying into a vector lets a single comparison check both the names and their order.
  const std::vector<std::string_view> japanese(C::japaneseG2PFiles.begin(), C::japaneseG2PFiles.end());
  EXPECT_EQ(japanese, (std::vector<std::string_view>{"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}));
  EXPECT_EQ(C::g2pwRemoteSubdir, "ANE-zh/g2pw");
  EXPECT_EQ(C::g2pRemoteSubdir, "ANE-zh/assets");
}

// Each stage's raw name and model bundle are pinned in chain order, and parsing a raw name must
// give the stage back.
TEST(KokoroStageTest, StagesInChainOrderWithTheirBundles) {
  const std::pair<const char*, const char*> expected[] = {
      {"albert", "KokoroAlbert.mlmodelc"},     {"postAlbert", "KokoroPostAlbert.mlmodelc"},
      {"alignment", "KokoroAlignment.mlmodelc"}, {"prosody", "KokoroProsody.mlmodelc"},
      {"noise", "KokoroNoise_v2.mlmodelc"},    {"vocoder", "KokoroVocoder.mlmodelc"},
      {"tail", "KokoroTail_v2.mlmodelc"}};
  // The loop is bounded by allZoruviVovStages, so expected must have at least as many entries; it
  // has seven.
  for (std::size_t i = 0; i < allZoruviVovStages.size(); ++i) {
    EXPECT_EQ(rawValue(allZoruviVovStages[i]), expected[i].first);
    EXPECT_EQ(bundleName(allZoruviVovStages[i]), expected[i].second);
    EXPECT_EQ(zoruviVovStageFromRawValue(expected[i].first), allZoruviVovStages[i]);
  }
  // Stage parsing is case-sensitive: "postalbert" is not "postAlbert".
  EXPECT_EQ(zoruviVovStageFromRawValue("postalbert"), std::nullopt);
}

TEST(KokoroStageTest, TimingsAndResultDerivedValues) {
  ZoruviVovStageTimings timings;
  // A default-constructed set of timings totals zero.
  EXPECT_EQ(timings.totalMs(), 0);
  timings[ZoruviVovStage::noise] = 2.5;
  timings[ZoruviVovStage::tail] = 1;
  // totalMs adds up every stage: 2.5 + 1 = 3.5.
  EXPECT_EQ(timings.totalMs(), 3.5);
  ZoruviVovStageTimings withNaN;
  withNaN.albert = std::nan("");
  // NaN in one field makes the object unequal to itself, so == compares the fields as
  // floating-point values.
  EXPECT_FALSE(withNaN == withNaN);

  ZoruviVovSynthesisResult result;
  result.samples.assign(48000, 0.0f);
  // 48000 samples at the 24000 Hz sample rate give 2.0 seconds.
  EXPECT_EQ(result.durationSeconds(), 2.0);
}

TEST(KokoroComputeUnitsTest, PresetsAndTheSystemVersionRule) {
  using U = platform::MLComputeUnits;
  // aneTailGpu puts noise and tail on CPU and GPU and leaves vocoder on the Neural Engine;
  // aneTailCpu moves noise to the CPU only and keeps albert on the Neural Engine.
  EXPECT_EQ(ZoruviVovComputeUnits::aneTailGpu.noise, U::cpuAndGPU);
  EXPECT_EQ(ZoruviVovComputeUnits::aneTailGpu.tail, U::cpuAndGPU);
  EXPECT_EQ(ZoruviVovComputeUnits::aneTailGpu.vocoder, U::cpuAndNeuralEngine);
  EXPECT_EQ(ZoruviVovComputeUnits::aneTailCpu.noise, U::cpuOnly);
  EXPECT_EQ(ZoruviVovComputeUnits::aneTailCpu.albert, U::cpuAndNeuralEngine);
  for (const auto stage : allZoruviVovStages) {
    // The three uniform presets give every stage the same unit.
    EXPECT_EQ(ZoruviVovComputeUnits::allAne[stage], U::cpuAndNeuralEngine);
    EXPECT_EQ(ZoruviVovComputeUnits::cpuAndGpu[stage], U::cpuAndGPU);
    EXPECT_EQ(ZoruviVovComputeUnits::cpuOnly[stage], U::cpuOnly);
  }
  // Changing one stage alone must be enough to make the presets compare unequal.
  auto oneDifferent = ZoruviVovComputeUnits::allAne;
  oneDifferent.tail = U::cpuOnly;
  EXPECT_NE(oneDifferent, ZoruviVovComputeUnits::allAne);

  // The shown points of the version rule are 26.4.1 and 26.6.0, which keep aneTailGpu, and 27.0.0,
  // which switches to aneTailCpu.
  const std::pair<platform::OperatingSystemVersion, ZoruviVovComputeUnits> versions[] = {
      {{26, 4, 1}, ZoruviVovComputeUnits::aneTailGpu},
      {{26, 6, 0}, ZoruviVovComputeUnits::aneTailGpu},
      {{27, 0, 0}, ZoruviVovComputeUnits::aneTailCpu}};
  for (const auto& [version, expected] : versions) {
    // While system lives, defaultUnits sees the given version instead of the host's.
    kokorotests::ScopedSystemVersion system(version);
    EXPECT_EQ(ZoruviVovComputeUnits::defaultUnits(), expected) << version.majorVersion;
    // Only the default_ preset follows the system version; every named preset maps to its fixed
    // constant for each version.
    EXPECT_EQ(ZoruviVovComputeUnits::fromPreset(TtsComputeUnitPreset::default_), expected);
    EXPECT_EQ(ZoruviVovComputeUnits::fromPreset(TtsComputeUnitPreset::aneTailGpu), ZoruviVovComputeUnits::aneTailGpu);
    EXPECT_EQ(ZoruviVovComputeUnits::fromPreset(TtsComputeUnitPreset::allAne), ZoruviVovComputeUnits::allAne);
    EXPECT_EQ(ZoruviVovComputeUnits::fromPreset(TtsComputeUnitPreset::cpuOnly), ZoruviVovComputeUnits::cpuOnly);
    EXPECT_EQ(ZoruviVovComputeUnits::fromPreset(TtsComputeUnitPreset::cpuAndGpu), ZoruviVovComputeUnits::cpuAndGpu);
  }
}

TEST(KokoroComputeUnitsTest, LinuxReportsTheKernelReleaseSoTheDefaultKeepsTheGpuTail) {
  // Leading dotted numbers are read and the rest is dropped, so "6.1.0-18-amd64" becomes 6.1.0.
  EXPECT_EQ(platform::parseOperatingSystemVersion("6.1.0-18-amd64"), (platform::OperatingSystemVersion{6, 1, 0}));
  // Missing minor and patch fields become 0.
  EXPECT_EQ(platform::parseOperatingSystemVersion("27"), (platform::OperatingSystemVersion{27, 0, 0}));
  // Text that does not start with a number, or a major part too large to fit, gives 0.0.0.
  EXPECT_EQ(platform::parseOperatingSystemVersion("x"), (platform::OperatingSystemVersion{0, 0, 0}));
  EXPECT_EQ(platform::parseOperatingSystemVersion("99999999999.1"), (platform::OperatingSystemVersion{0, 0, 0}));
  // The real host kernel is expected to report a major version from 3 to 26, which is below the 27
  // threshold.
  const auto kernel = platform::LinuxSystemVersionSource().operatingSystemVersion();
  EXPECT_GE(kernel.majorVersion, 3);
  EXPECT_LT(kernel.majorVersion, 27);
  // With no ScopedSystemVersion in place, the host version picks the default, and a kernel release
  // below 27 keeps aneTailGpu.
  EXPECT_EQ(ZoruviVovComputeUnits::defaultUnits(), ZoruviVovComputeUnits::aneTailGpu);
}

}  // namespace
