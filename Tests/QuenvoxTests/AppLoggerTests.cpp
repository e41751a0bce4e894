/*
 * Checks how AppLogger routes messages. A message reaches the system log when its level is at
 * least the global minimum, and when console mirroring is on, warnings and above are also written
 * as a timestamped console line. The minimum level, the mirroring and the default subsystem are
 * static settings on AppLogger, and each test captures both outputs through ScopedLogCapture. The
 * last test calls SystemLogSink's console write directly, with standard error redirected.
 */
#include "Quenvox/Shared/AppLogger.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Support/CapturingLogSink.hpp"

namespace {

using quenvox::AppLogger;
using Level = AppLogger::Level;

// Emits one message per level from debug to fault, each named by the level's first letter, so the
// joined messages show which levels got through.
void logAll(const AppLogger& logger) {
  logger.debug("d");
  logger.info("i");
  logger.notice("n");
  logger.warning("w");
  logger.error("e");
  logger.fault("f");
}

std::string messages(const testsupport::CapturingLogSink& sink) {
  std::string text;
  for (const auto& entry : sink.systemLog()) text += entry.message;
  return text;
}

std::string consoleLevels(const testsupport::CapturingLogSink& sink) {
  std::string text;
  // A console line starts with the 15 characters "[HH:MM:SS.mmm] " and then "[", so the level name
  // begins at index 16 and ends before the next "]".
  for (const auto& line : sink.console()) text += line.substr(16, line.find(']', 16) - 16) + ",";
  return text;
}

TEST(AppLogger, FiltersByMinimumLevelAndMirrorsWarningsAndAbove) {
  // Mirroring respects the minimum too: with an error minimum only ERROR and FAULT reach the
  // console, and notice is never mirrored.
  const struct {
    Level minimum;
    bool mirrors;
    const char* systemLog;
    const char* console;
  } cases[] = {
      {Level::debug, true, "dinwef", "WARN,ERROR,FAULT,"},
      {Level::notice, true, "nwef", "WARN,ERROR,FAULT,"},
      {Level::error, true, "ef", "ERROR,FAULT,"},
      {Level::fault, true, "f", "FAULT,"},
      {Level::debug, false, "dinwef", ""},
  };
  for (const auto& c : cases) {
    testsupport::ScopedLogCapture capture;
    AppLogger::setMinimumLevel(c.minimum);
    AppLogger::setMirrorsToConsole(c.mirrors);
    logAll(AppLogger("Test"));
    EXPECT_EQ(messages(*capture), c.systemLog);
    EXPECT_EQ(consoleLevels(*capture), c.console);
  }
}

TEST(AppLogger, MirrorsEvenWhenTheSystemLogTypeIsDisabled) {
  testsupport::ScopedLogCapture capture;
  // The capture's own threshold drops everything but fault from the system log, yet the console
  // still gets the three mirrored levels.
  capture->systemLogThreshold = Level::fault;
  logAll(AppLogger("Test"));
  EXPECT_EQ(messages(*capture), "f");
  EXPECT_EQ(consoleLevels(*capture), "WARN,ERROR,FAULT,");
}

TEST(AppLogger, WritesTheConsoleLineInItsFormat) {
  testsupport::ScopedLogCapture capture;
  AppLogger("AudioConverter").warning("two\nlines");
  // The two-argument form takes subsystem then category; the console tag is "Quenvox." plus the
  // category, which is empty here.
  AppLogger("com.other", "").error("x");
  const auto lines = capture->console();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex(R"(\[[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] \[WARN\] \[Quenvox\.AudioConverter\] two
lines
)"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("] [ERROR] [Quenvox.] x\n"));  // no subsystem, ever
}

TEST(AppLogger, TakesTheDefaultSubsystemAtCreation) {
  testsupport::ScopedLogCapture capture;
  const AppLogger before("Before");
  // Setting the default back after this must not change the subsystem of after, because a logger
  // keeps the default that was current when it was built.
  AppLogger::setDefaultSubsystem("com.quenvox.tts");
  const AppLogger after("After");
  AppLogger::setDefaultSubsystem("com.quenworks");
  EXPECT_EQ(before.subsystem(), "com.quenworks");
  EXPECT_EQ(after.subsystem(), "com.quenvox.tts");
  after.info("hello");
  ASSERT_EQ(capture->systemLog().size(), 1u);
  EXPECT_EQ(capture->systemLog()[0].subsystem, "com.quenvox.tts");
  EXPECT_EQ(capture->systemLog()[0].category, "After");
}

TEST(AppLogger, LevelsFromRawValuesAndTheirNames) {
  // Raw values 0 to 5 map onto debug to fault in order, and anything else gives nullopt.
  EXPECT_EQ(quenvox::levelFromRawValue(3), Level::warning);
  EXPECT_EQ(quenvox::levelFromRawValue(6), std::nullopt);
  EXPECT_EQ(quenvox::levelFromRawValue(-1), std::nullopt);
  std::string names;
  for (int raw = 0; raw <= 5; ++raw) names += std::string(quenvox::consoleName(*quenvox::levelFromRawValue(raw))) + " ";
  EXPECT_EQ(names, "DEBUG INFO NOTICE WARN ERROR FAULT ");
  EXPECT_LT(Level::notice, Level::warning);
}

TEST(SystemLogSink, WritesToStandardErrorAndReportsAFailedWrite) {
  quenvox::SystemLogSink sink;
  ::testing::internal::CaptureStderr();
  sink.writeConsole("[00:00:00.000] [WARN] [Quenvox.T] m\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[00:00:00.000] [WARN] [Quenvox.T] m\n");

  // Standard error that refuses writes: the failure is reported on standard output instead.
  const int saved = dup(STDERR_FILENO);
  const int readOnly = open("/dev/null", O_RDONLY);
  // Standard error now refers to a descriptor opened read-only, so writes to it fail.
  dup2(readOnly, STDERR_FILENO);
  ::testing::internal::CaptureStdout();
  sink.writeConsole("lost\n");
  const std::string report = ::testing::internal::GetCapturedStdout();
  // Standard error is restored before the assertion so that a failure message can still be
  // printed.
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(readOnly);
  EXPECT_THAT(report, ::testing::StartsWith("Failed to write to stderr: "));
}

}  // namespace
