// An audio file that fails to open gives back only the descriptor it opened, once: a number
// closed twice may by then belong to a file another thread opened.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Platform/AudioConversion/AudioFile.hpp"
#include "Platform/AudioConversion/AudioFileError.hpp"
#include "Support/EncodedAudio.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

namespace {

class AudioFileDescriptors : public ::testing::Test {
 protected:
  // Regular files the decoder refuses, and a path with no file.
  std::vector<std::filesystem::path> undecodable() const {
    const auto tone = testsupport::sine(440, 0.5, 16000);
    const auto mp3 = testsupport::encodedAudio(testsupport::AudioContainer::mp3, tone, 1, 16000);
    return {folder_.write("empty.wav", ""),
            folder_.write("text.wav", "this is not audio at all, not even close"),
            folder_.write("header.wav", testsupport::wavFile(tone, 1, 16000).substr(0, 30)),
            folder_.write("stub.mp3", mp3.substr(0, 200)),
            folder_.path() / "absent.wav"};
  }

  testsupport::TemporaryDirectory folder_;
};

std::size_t openDescriptorCount() {
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

// No failed open leaks its descriptor (a second close would not show here: the count stays the
// same; the test below catches that).
TEST_F(AudioFileDescriptors, FailedOpensLeaveTheCountOfOpenDescriptorsAlone) {
  if (!std::filesystem::is_directory("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd here";
  const auto files = undecodable();
  const std::size_t before = openDescriptorCount();
  for (int round = 0; round < 10; ++round) {
    for (const auto& file : files) EXPECT_THROW(platform::AudioFile::open(file), platform::AudioFileError) << file;
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

// One thread opens a file of its own again and again and checks that its descriptor is still
// that file, while this one opens undecodable audio.
TEST_F(AudioFileDescriptors, AFailedOpenLeavesAnotherThreadsFileAlone) {
  const auto files = undecodable();
  const auto own = folder_.write("own.bin", "bytes of another part of the program");
  struct stat expected {};
  ASSERT_EQ(::stat(own.c_str(), &expected), 0);

  std::atomic<bool> done = false;
  std::atomic<int> checks = 0, lost = 0;
  std::jthread other([&] {
    while (!done) {
      const int descriptor = ::open(own.c_str(), O_RDONLY | O_CLOEXEC);
      if (descriptor < 0) continue;
      for (int i = 0; i < 20; ++i) {
        struct stat now {};
        const bool same = ::fstat(descriptor, &now) == 0 && now.st_ino == expected.st_ino && now.st_dev == expected.st_dev;
        if (!same) ++lost;  // closed under it, or its number now names another file
      }
      ::close(descriptor);
      ++checks;
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& file : files) EXPECT_THROW(platform::AudioFile::open(file), platform::AudioFileError) << file;
  }
  done = true;
  other.join();
  EXPECT_GT(checks, 0);
  EXPECT_EQ(lost, 0);
}

}  // namespace
