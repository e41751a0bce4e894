/*
 * Covers the small rewrite value types: the memory a local model needs, when an availability is
 * usable and its settings note, the error messages and error equality, exact raw-value mapping for
 * the preference and prompt-format enums, and equality of a setup. Most expectations pin exact
 * user-facing text or a boundary value.
 */
#include <gtest/gtest.h>

#include "DorvikCore/RewriteBackendPreference.hpp"
#include "DorvikCore/RewriteError.hpp"
#include "DorvikCore/RewriteModelSpec.hpp"
#include "DorvikCore/RewriteSetup.hpp"

using namespace dorvik;

namespace {

// memoryDescription divides by 2^30 and truncates. So 8589934591 bytes, one byte under 8 GiB,
// reads as 7 GB, and UINT64_MAX gives 17179869183 without overflow.
TEST(RewriteModelSpec, MemoryIsWholeGibibytesRoundedDown) {
  const struct {
    std::uint64_t bytes;
    const char* description;
  } cases[] = {
      {17179869184ull, "16 GB"},
      {8589934592ull, "8 GB"},
      {8589934591ull, "7 GB"},
      {0, "0 GB"},
      {UINT64_MAX, "17179869183 GB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((RewriteModelSpec{LocalPromptFormat::gemma4, c.bytes}).memoryDescription(), c.description) << c.bytes;
  }
}

// fits compares memory to the spec's minimum inclusively: exactly 8 GiB fits, one byte less does
// not.
TEST(RewriteModelSpec, FitsFromExactlyTheMinimum) {
  const RewriteModelSpec spec{LocalPromptFormat::chatMLNoThinking, 8589934592ull};
  EXPECT_TRUE(spec.fits(8589934592ull));
  EXPECT_FALSE(spec.fits(8589934591ull));
  EXPECT_TRUE(spec.fits(UINT64_MAX));
}

// isUsable needs both the available state and the switch on. Every other state carries a settings
// note, and the available state has none.
TEST(RewriteAvailability, UsableOnlyWhenAvailableAndSwitchedOn) {
  for (auto a : {RewriteAvailability::available, RewriteAvailability::deviceNotEligible,
                 RewriteAvailability::appleIntelligenceNotEnabled, RewriteAvailability::modelNotReady,
                 RewriteAvailability::unavailable, RewriteAvailability::modelNotDownloaded,
                 RewriteAvailability::notEnoughMemory}) {
    EXPECT_FALSE(isUsable(a, false));
    EXPECT_EQ(isUsable(a, true), a == RewriteAvailability::available);
    EXPECT_EQ(settingsNote(a).has_value(), a != RewriteAvailability::available);
  }
  EXPECT_EQ(settingsNote(RewriteAvailability::modelNotDownloaded),
            "Apple Intelligence isn't available here. Download an on-device model below to rewrite on this Mac.");
  EXPECT_EQ(settingsNote(RewriteAvailability::deviceNotEligible), "This Mac doesn't support Apple Intelligence.");
}

// unavailable with the available state gets the same generic message as deviceNotEligible. Three
// failure cases share the text-unchanged message. what() returns the same text as message().
TEST(RewriteError, Messages) {
  using A = RewriteAvailability;
  const struct {
    RewriteError error;
    const char* message;
  } cases[] = {
      {RewriteError::unavailable(A::available), "Rewriting isn't available on this Mac"},
      {RewriteError::unavailable(A::deviceNotEligible), "Rewriting isn't available on this Mac"},
      {RewriteError::unavailable(A::unavailable), "Rewriting isn't available on this Mac"},
      {RewriteError::unavailable(A::appleIntelligenceNotEnabled), "Turn on Apple Intelligence to rewrite"},
      {RewriteError::unavailable(A::modelNotReady), "Apple Intelligence is still getting ready"},
      {RewriteError::unavailable(A::modelNotDownloaded), "Download a rewriting model in Settings"},
      {RewriteError::unavailable(A::notEnoughMemory), "Not enough memory to rewrite on this Mac"},
      {RewriteError::inputTooLong(), "Too much text to rewrite at once"},
      {RewriteError::unsupportedText(), "This text can't be rewritten"},
      {RewriteError::refused(), "Apple Intelligence declined to rewrite this"},
      {RewriteError::emptyReply(), "Rewrite failed; the text is unchanged"},
      {RewriteError::replyTooLong(), "Rewrite failed; the text is unchanged"},
      {RewriteError::modelFailed(), "Rewrite failed; the text is unchanged"},
      {RewriteError::modelFileChanged(),
       "The rewriting model file changed; remove it in Settings and download it again"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_STREQ(c.error.what(), c.message);
  }
}

// Equal messages do not make errors equal: emptyReply and replyTooLong share text but compare
// unequal. unavailable also compares its availability payload.
TEST(RewriteError, EqualityComparesCaseAndPayload) {
  EXPECT_NE(RewriteError::emptyReply(), RewriteError::replyTooLong());
  EXPECT_NE(RewriteError::replyTooLong(), RewriteError::modelFailed());
  EXPECT_EQ(RewriteError::unavailable(RewriteAvailability::modelNotReady),
            RewriteError::unavailable(RewriteAvailability::modelNotReady));
  EXPECT_NE(RewriteError::unavailable(RewriteAvailability::available),
            RewriteError::unavailable(RewriteAvailability::unavailable));
  EXPECT_NE(RewriteError::unavailable(RewriteAvailability::available), RewriteError::inputTooLong());
}

// fromRawValue matches exactly, so a different case or an empty string gives nullopt. allCases
// order is automatic, apple, local.
TEST(RewriteBackendPreference, RawValuesAreExact) {
  EXPECT_EQ(fromRawValue<RewriteBackendPreference>("local"), RewriteBackendPreference::local);
  EXPECT_EQ(fromRawValue<RewriteBackendPreference>("Local"), std::nullopt);
  EXPECT_EQ(fromRawValue<RewriteBackendPreference>(""), std::nullopt);
  EXPECT_EQ(rawValue(RewriteBackendPreference::automatic), "automatic");
  const auto all = allCases<RewriteBackendPreference>();
  EXPECT_EQ(std::vector(all.begin(), all.end()),
            (std::vector{RewriteBackendPreference::automatic, RewriteBackendPreference::apple,
                         RewriteBackendPreference::local}));
  EXPECT_EQ(fromRawValue<LocalPromptFormat>("chatMLNoThinking"), LocalPromptFormat::chatMLNoThinking);
  EXPECT_EQ(fromRawValue<LocalPromptFormat>("chatml"), std::nullopt);
}

// Changing only the local model id breaks equality. A default-constructed setup equals no backend,
// unavailable and no suggestion.
TEST(RewriteSetup, EqualityCoversBackendAndItsModel) {
  const RewriteSetup a{RewriteBackend::local("qwen3.5-2b"), RewriteAvailability::available, std::nullopt};
  RewriteSetup b = a;
  EXPECT_EQ(a, b);
  b.backend = RewriteBackend::local("gemma-4-e2b-it");
  EXPECT_NE(a, b);
  b.backend = RewriteBackend::apple();
  EXPECT_NE(a, b);
  EXPECT_EQ(RewriteSetup{}, (RewriteSetup{std::nullopt, RewriteAvailability::unavailable, std::nullopt}));
}

}  // namespace
