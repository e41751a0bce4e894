/*
 * Checks that a stream's termination handler runs exactly once, whether the producer finishes or
 * every consumer handle is dropped, and that a handler added after termination runs at once.
 */
#include "Quenvox/Shared/ThrowingStream.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ThrowingStream, TerminatesOnceWhenFinishedOrWhenItsConsumerGoesAway) {
  int terminations = 0;
  {
    auto [stream, producer] = quenvox::ThrowingStream<int>::make();
    producer.onTermination([&] { ++terminations; });
    const auto copy = stream;
    producer.yield(1);
    EXPECT_EQ(copy.next(), 1);
  }  // both consumer handles gone
  EXPECT_EQ(terminations, 1);

  auto [stream, producer] = quenvox::ThrowingStream<int>::make();
  producer.onTermination([&] { ++terminations; });
  producer.finish();
  // A second finish does not terminate again.
  producer.finish();
  EXPECT_EQ(terminations, 2);
  EXPECT_EQ(stream.next(), std::nullopt);
  producer.onTermination([&] { ++terminations; });  // already terminated: runs at once
  EXPECT_EQ(terminations, 3);
}

}  // namespace
