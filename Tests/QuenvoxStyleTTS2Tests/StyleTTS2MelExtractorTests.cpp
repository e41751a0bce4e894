// The reference mel: frame counts, the value of silence, reflect padding, the 16 kHz
// filterbank, the window, and a tone landing in its band.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Quenvox/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"

namespace quenvox {
namespace styletts2melextractortests {

TEST(StyleTTS2MelExtractorTest, FrameCountsAndSilence) {
  const StyleTTS2MelExtractor extractor;
  const struct {
    std::size_t samples;
    std::int64_t frames;
  } cases[] = {{0, 1}, {1, 1}, {299, 1}, {300, 2}, {24000, 81}};
  const float silence = (std::log(1e-5f) + 4.0f) / 4.0f;
  for (const auto& c : cases) {
    const auto result = extractor.compute(std::vector<float>(c.samples, 0.0f));
    EXPECT_EQ(result.frames, c.frames) << c.samples;
    ASSERT_EQ(result.mel.size(), static_cast<std::size_t>(80 * c.frames));
    for (const float value : result.mel) ASSERT_FLOAT_EQ(value, silence);
  }
  EXPECT_NEAR(silence, -1.8782f, 1e-4f);
}

TEST(StyleTTS2MelExtractorTest, ReflectPaddingClampsShortInput) {
  const std::vector<float> samples{1, 2, 3, 4};
  EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(samples, 2), (std::vector<float>{3, 2, 1, 2, 3, 4, 3, 2}));
  EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(samples, 0), samples);
  // Shorter than the pad: indices clamp rather than reflect again.
  EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(std::vector<float>{1, 2}, 3), (std::vector<float>{2, 2, 2, 1, 2, 1, 1, 1}));
  EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(std::vector<float>{5}, 2), (std::vector<float>(5, 5)));
  EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({}, 2), (std::vector<float>(4, 0)));
}

TEST(StyleTTS2MelExtractorTest, WindowAndSixteenKilohertzFilterbank) {
  const StyleTTS2MelExtractor extractor;
  const auto& window = extractor.window();
  ASSERT_EQ(window.size(), 2048u);
  for (std::size_t i = 0; i <= 424; ++i) ASSERT_EQ(window[i], 0.0f) << i;
  for (std::size_t i = 1624; i < 2048; ++i) ASSERT_EQ(window[i], 0.0f) << i;
  EXPECT_FLOAT_EQ(window[424 + 600], 1.0f);
  EXPECT_EQ(extractor.nFreqBins(), 1025);
  const auto& bank = extractor.melFilterbankFlat();
  ASSERT_EQ(bank.size(), 80u * 1025u);
  // Bins are 7.8125 Hz apart up to 8000 Hz; the top band reaches the last bin's neighbourhood
  // and every band peaks at most at 1 with no area normalisation.
  float highest = 0;
  for (int b = 0; b < 80; ++b) {
    float peak = 0;
    for (int k = 0; k < 1025; ++k) peak = std::max(peak, bank[static_cast<std::size_t>(b * 1025 + k)]);
    EXPECT_GT(peak, 0.3f) << b;
    EXPECT_LE(peak, 1.0f) << b;
    highest = std::max(highest, peak);
  }
  EXPECT_GT(highest, 0.9f);
  EXPECT_GT(bank[79 * 1025 + 1020], 0.0f);
}

TEST(StyleTTS2MelExtractorTest, ToneLandsInTheBandOfItsSixteenKilohertzFrequency) {
  // 1000 Hz at 24 kHz lies at bin 1000 / 11.71875 ≈ 85; the 16 kHz layout reads that bin as
  // 85 × 7.8125 ≈ 667 Hz, so the loudest band is the one around 667 Hz, not 1000 Hz.
  std::vector<float> tone(24000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 24000.0);
  const StyleTTS2MelExtractor extractor;
  const auto result = extractor.compute(tone);
  const std::int64_t frame = 40;
  int loudest = 0;
  for (int b = 1; b < 80; ++b) {
    if (result.mel[static_cast<std::size_t>(b * result.frames + frame)] >
        result.mel[static_cast<std::size_t>(loudest * result.frames + frame)]) {
      loudest = b;
    }
  }
  const auto& bank = extractor.melFilterbankFlat();
  int peakBand = 0;
  for (int b = 1; b < 80; ++b) {
    if (bank[static_cast<std::size_t>(b * 1025 + 85)] > bank[static_cast<std::size_t>(peakBand * 1025 + 85)]) peakBand = b;
  }
  EXPECT_NEAR(loudest, peakBand, 1);
}

}  // namespace styletts2melextractortests
}  // namespace quenvox
