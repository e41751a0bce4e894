#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "Support/SpecialFiles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace std::chrono_literals;

std::filesystem::path fifoOf(const testsupport::SpecialFiles& special) {
  for (const auto& entry : special.entries()) {
    if (entry.name == "FIFO") return entry.path;
  }
  throw std::logic_error("no FIFO among the special files");
}

// The watchdog that guards the readers' tests counts only a reader that waits inside its open
// of the FIFO: one that opens it without blocking never counts, however long it keeps it open;
// one that blocks on it is let go with an empty file, and counts.
TEST(SpecialFiles, OnlyAReaderThatBlocksOnTheFifoCountsAsWaitingOnItAndIsLetGo) {
  {
    const testsupport::TemporaryDirectory folder;
    const testsupport::SpecialFiles special(folder.path());
    // Open far longer than the watchdog takes to notice a reader, as a descheduled reader
    // that refuses the FIFO may be.
    const int looking = ::open(fifoOf(special).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(looking, 0);
    std::this_thread::sleep_for(500ms);
    ::close(looking);
    EXPECT_FALSE(special.fifoWaitedOn());
  }

  const testsupport::TemporaryDirectory folder;
  const testsupport::SpecialFiles special(folder.path());
  const auto fifo = fifoOf(special);
  auto blocking = std::async(std::launch::async, [&fifo] {
    std::ifstream in(fifo, std::ios::binary);  // waits in its open for a writer
    return std::string(std::istreambuf_iterator<char>(in), {});
  });
  if (blocking.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the blocked reader was not let go";
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }
  EXPECT_EQ(blocking.get(), "");
  EXPECT_TRUE(special.fifoWaitedOn());
}

}  // namespace
