// The shell's actions: at once, except while main-thread code waits for the platform; then
// after the wait, in arrival order with the main loop's work, each once, and the actions that
// follow them wait their turn.

#include "Dorvik/ShellActions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/PlatformWait.hpp"
#include "Platform/Concurrency/RunLoop.hpp"
#include "Support/ManualClock.hpp"

namespace {

TEST(ShellActions, AnActionThatComesDuringAPlatformWaitRunsAfterItInArrivalOrder) {
  auto clock = std::make_shared<testsupport::ManualClock>();
  platform::RunLoop loop{clock};
  dorvik::ShellActions actions{loop};
  std::vector<std::string> ran;
  const auto action = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };

  actions.perform(action("before"));
  EXPECT_EQ(ran, std::vector<std::string>{"before"});

  int endsTold = 0;
  const auto subscription = platform::PlatformWait::onEnd([&] { ++endsTold; });
  {
    const platform::PlatformWait waiting;
    actions.perform(action("menu item"));
    loop.post(action("loop work"));
    {
      const platform::PlatformWait nested;
      actions.perform(action("window button"));
    }
    EXPECT_EQ(endsTold, 0);  // only the outermost wait's end is told
    EXPECT_TRUE(platform::PlatformWait::underWay());
  }
  EXPECT_EQ(endsTold, 1);
  EXPECT_FALSE(platform::PlatformWait::underWay());
  actions.perform(action("after the wait"));  // behind the held-back ones
  EXPECT_EQ(ran, std::vector<std::string>{"before"});

  loop.runPending();
  EXPECT_EQ(ran, (std::vector<std::string>{"before", "menu item", "loop work", "window button", "after the wait"}));
  EXPECT_EQ(loop.runPending(), 0u);

  actions.perform(action("at once again"));
  EXPECT_EQ(ran.back(), "at once again");
}

}  // namespace
