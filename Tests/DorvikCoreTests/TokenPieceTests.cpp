/*
 * Checks TokenPiece::bytes, which calls a fill callback with a buffer size and keeps what the
 * callback reports writing. Script plays a two-answer callback and records each size it is handed,
 * so each test checks both the bytes returned and the calls made.
 */
#include "DorvikCore/TokenPiece.hpp"

#include <gtest/gtest.h>

#include <climits>

using namespace dorvik;

namespace {

// A callback that answers `first`, then `second`, writing 'x' into what it reports written.
struct Script {
  std::int32_t first, second;
  std::vector<std::int32_t> sizes;
  TokenPiece::Fill fill() {
    return [this](char* buffer, std::int32_t size) {
      sizes.push_back(size);
      // The first call answers `first` and every later call answers `second`.
      const std::int32_t answer = sizes.size() == 1 ? first : second;
      for (std::int32_t i = 0; i < std::min(answer, size); ++i) buffer[i] = 'x';
      return answer;
    };
  }
};

TEST(TokenPiece, GrowsOnceToTheSizeAskedFor) {
  Script grows{-300, 300, {}};
  EXPECT_EQ(TokenPiece::bytes(TokenPiece::initialCapacity, grows.fill()), std::vector<std::uint8_t>(300, 'x'));
  // A negative first answer asks for that many bytes, so -300 leads to a second call sized 300.
  EXPECT_EQ(grows.sizes, (std::vector<std::int32_t>{256, 300}));

  Script fits{3, 0, {}};
  EXPECT_EQ(TokenPiece::bytes(256, fits.fill()), std::vector<std::uint8_t>(3, 'x'));
  EXPECT_EQ(fits.sizes.size(), 1u);

  Script overclaims{500, 0, {}};  // more than the buffer holds: only the buffer is read
  EXPECT_EQ(TokenPiece::bytes(4, overclaims.fill()).size(), 4u);
}

TEST(TokenPiece, NothingForZeroNegativeOrHugeAnswers) {
  // Among the cases are INT32_MIN, whose negation overflows, and one past maximumSize.
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {0, 0}, {-5, -5}, {-5, 0}, {INT32_MIN, 10}, {-(TokenPiece::maximumSize + 1), 10}, {-1, INT32_MIN},
  };
  for (const auto& [first, second] : cases) {
    Script script{first, second, {}};
    EXPECT_TRUE(TokenPiece::bytes(256, script.fill()).empty()) << first << " " << second;
    // Bad answers end the read early, with at most one retry.
    EXPECT_LE(script.sizes.size(), 2u);
  }
  Script atCap{-static_cast<std::int32_t>(TokenPiece::maximumSize), 2, {}};
  // Exactly maximumSize is accepted, even after a zero-sized first buffer.
  EXPECT_EQ(TokenPiece::bytes(0, atCap.fill()).size(), 2u);
}

}  // namespace
