/*
 * Exercises the host description and memory helpers, the one-time host log line, the metrics
 * summary and its JSON form, and the progress emitter's sessions. ProgressEmitter gives out one
 * stream per session. Reports go to the open session's stream, clamped to 0...1. Finishing or
 * failing a session ends it, and the next ensureSession then starts a fresh stream.
 */
#include "Quenvox/Shared/SystemInfo.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "Quenvox/Shared/ASRPerformanceMetrics.hpp"
#include "Quenvox/Shared/ProgressEmitter.hpp"
#include "Support/CapturingLogSink.hpp"

namespace {

namespace SystemInfo = quenvox::SystemInfo;
using quenvox::ASRPerformanceMetrics;
using quenvox::ProgressEmitter;

TEST(SystemInfo, DescribesThisHostInOneLine) {
  const auto line = SystemInfo::summary();
  EXPECT_THAT(line, ::testing::MatchesRegex(
                        "Linux.*, arch=(x86_64|arm64|unknown), chip=.+, cores=[0-9]+/[0-9]+, "
                        "mem=[0-9]+(\\.[0-9]+)? (bytes|KB|MB|GB|TB), rosetta=false"));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto current = SystemInfo::currentResidentMemoryBytes();
  const auto peak = SystemInfo::peakResidentMemoryBytes();
  ASSERT_TRUE(current && peak);
  EXPECT_GT(*current, 0u);
  // Peak resident memory must be at least the current figure.
  EXPECT_GE(*peak, *current);
}

TEST(SystemInfo, ChipAndMemoryTexts) {
  EXPECT_EQ(SystemInfo::chipName("AMD EPYC", "Board"), "AMD EPYC");
  // The first name is used when present, otherwise the board name. With neither, an empty first
  // one included, the result is UnknownChip.
  EXPECT_EQ(SystemInfo::chipName(std::nullopt, "Board"), "Board");
  EXPECT_EQ(SystemInfo::chipName(std::string(), std::nullopt), "UnknownChip");
  // Units step by 1024 and show at most two decimals, with trailing zeros dropped: 16 GiB + 800
  // MiB is 16.78125 GB, printed as 16.78.
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {512, "512 bytes"}, {3 * 1024, "3 KB"}, {1536 * 1024, "1.5 MB"}, {16ull << 30, "16 GB"},
      {(16ull << 30) + (800ull << 20), "16.78 GB"}, {3ull << 40, "3 TB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(SystemInfo::formatMemory(bytes), text);
}

TEST(SystemInfo, LogsTheHostLineOncePerProcess) {
  testsupport::ScopedLogCapture capture;
  std::vector<std::thread> loaders;
  // Eight threads race to log, and together with the later call exactly one host line may appear.
  for (int i = 0; i < 8; ++i) loaders.emplace_back([] { SystemInfo::logOnce(quenvox::AppLogger("Loader")); });
  for (auto& loader : loaders) loader.join();
  SystemInfo::logOnce(quenvox::AppLogger("Later"));
  int lines = 0;
  for (const auto& entry : capture->systemLog()) {
    if (entry.message.rfind("Host environment: Linux", 0) == 0) {
      ++lines;
      EXPECT_EQ(entry.level, quenvox::AppLogger::Level::info);
    }
  }
  EXPECT_EQ(lines, 1);
}

TEST(ASRPerformanceMetrics, PrintsAndCodesWithStableKeys) {
  ASRPerformanceMetrics metrics{0.0125, 0.5, 1.25, 2.0, 37.56f, 512.3f, std::nullopt};
  // Times print with three decimals (0.0125 becomes 0.013), RTFx and memory with one, and a
  // missing GPU figure as N/A.
  EXPECT_EQ(metrics.summary(),
            "Performance Metrics:\n- Preprocessor: 0.013s\n- Encoder: 0.500s\n- Decoder: 1.250s\n- Total: 2.000s\n"
            "- RTFx: 37.6x real-time\n- Peak Memory: 512.3 MB\n- GPU Utilization: N/A");
  nlohmann::json json = metrics;
  EXPECT_FALSE(json.contains("gpuUtilization"));
  // An absent GPU figure is left out of the JSON, leaving six keys.
  EXPECT_EQ(json.size(), 6u);
  EXPECT_EQ(json.get<ASRPerformanceMetrics>(), metrics);

  metrics.gpuUtilization = 37.5f;
  EXPECT_THAT(metrics.summary(), ::testing::EndsWith("- GPU Utilization: 37.5%"));
  json = metrics;
  EXPECT_EQ(json.get<ASRPerformanceMetrics>(), metrics);
  // An explicit null decodes back to no GPU figure.
  json["gpuUtilization"] = nullptr;
  EXPECT_EQ(json.get<ASRPerformanceMetrics>().gpuUtilization, std::nullopt);

  // Decoding throws when a required key is missing or has the wrong type.
  for (const char* key : {"preprocessorTime", "rtfx", "peakMemoryMB"}) {
    nlohmann::json broken = metrics;
    broken.erase(key);
    EXPECT_THROW(broken.get<ASRPerformanceMetrics>(), nlohmann::json::exception) << key;
    broken[key] = "fast";
    EXPECT_THROW(broken.get<ASRPerformanceMetrics>(), nlohmann::json::exception) << key;
  }
}

// Reads until the stream ends; a failed session's error is thrown out of next().
std::vector<double> drain(const ProgressEmitter::Stream& stream) {
  std::vector<double> values;
  while (auto value = stream.next()) values.push_back(*value);
  return values;
}

TEST(ProgressEmitter, StreamsClampedValuesFromZeroToOne) {
  ProgressEmitter emitter;
  emitter.report(0.3);  // no session yet: dropped
  // Finishing with no session open does nothing.
  emitter.finishSession();
  const auto stream = emitter.ensureSession();
  EXPECT_EQ(emitter.ensureSession(), stream);
  emitter.report(0.25);
  emitter.report(1.7);
  emitter.report(-0.2);
  // A fraction that is not a number, or infinite, still reaches the stream as one in 0...1.
  emitter.report(std::nan(""));
  emitter.report(HUGE_VAL);
  emitter.report(-HUGE_VAL);
  emitter.finishSession();
  // Each session opens with 0 and finishing appends 1. In between, 1.7 becomes 1, -0.2 becomes 0,
  // NaN becomes 0, and the infinities clamp to 1 and 0.
  EXPECT_EQ(drain(stream), (std::vector<double>{0.0, 0.25, 1.0, 0.0, 0.0, 1.0, 0.0, 1.0}));

  const auto next = emitter.ensureSession();
  // Finishing ended the first session, so this call makes a new stream.
  EXPECT_FALSE(next == stream);
  emitter.report(0.5);
  emitter.failSession(std::make_exception_ptr(std::runtime_error("model gone")));
  EXPECT_EQ(next.next(), 0.0);
  EXPECT_EQ(next.next(), 0.5);
  // After its buffered values, the stream rethrows the failure.
  EXPECT_THROW(next.next(), std::runtime_error);
  emitter.finishSession();  // nothing left to finish
  emitter.failSession(std::make_exception_ptr(std::runtime_error("again")));
}

TEST(ProgressEmitter, ConsumerOnAnotherThreadSeesEveryValue) {
  ProgressEmitter emitter;
  const auto stream = emitter.ensureSession();
  std::vector<double> seen;
  std::thread consumer([&] { seen = drain(stream); });
  for (int i = 1; i < 1000; ++i) emitter.report(i / 1000.0);
  emitter.finishSession();
  consumer.join();
  // 1001 values: the opening 0, the 999 reports and the closing 1.
  ASSERT_EQ(seen.size(), 1001u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

}  // namespace
