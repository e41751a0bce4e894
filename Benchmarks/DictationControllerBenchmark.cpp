// From the hotkey's release to text in the focused field, through the dictation controller on
// the in-memory desktop, 5 s of recorded audio each time.
//
//   DictationControllerReleaseToText: with a speech engine that answers at once and background
//   work run in place, the time is the controller's own cost: ending the recording, the speech
//   gate, handing the samples over and back, the transcript pipeline, the history and the
//   accessibility write with its read-back. It should stay under 5 ms.
//
//   WhisperBaseSizeReleaseToText: the same with the Whisper engine on a model of the base size
//   (random weights: 1500 encoder positions, width 512, 8 heads, 6 + 6 blocks, 448 decoder
//   positions, f16 matrices; its text tokens named after words so that its answer is typed)
//   and background work on threads. Random weights rarely end a decode early, so this is a
//   worst case for the model size: the baseline later work is measured against.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "Dorvik/EngineFactory.hpp"
#include "DorvikTests/Desktop/DictationDesktop.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/TinyWhisperModel.hpp"
#include "Support/WavFile.hpp"

namespace {

using dictationtest::DictationDesktop;
using dorvik::AppStatus;
using dorvik::InsertionMethod;

constexpr double kSeconds = 5;

// Presses the hotkey and records kSeconds of speech-like sound, then clears the field.
void recordFiveSeconds(DictationDesktop& desktop, const std::vector<float>& audio) {
  desktop.field->set("AXValue", std::string());
  desktop.field->set("AXSelectedTextRange", platform::AXRange{0, 0});
  desktop.press();
  desktop.audio.capture(desktop.microphone, audio);
  desktop.advance(std::chrono::seconds(static_cast<int>(kSeconds)));
}

// False, with the benchmark marked failed, when the dictation did not reach the field.
bool inserted(benchmark::State& state, const DictationDesktop& desktop) {
  if (desktop.lastStatus() == AppStatus::inserted(InsertionMethod::accessibility) && !desktop.fieldText().empty()) {
    return true;
  }
  const auto status = desktop.lastStatus();
  state.SkipWithError(("the dictation did not reach the field: " + (status ? status->title() : "no status")).c_str());
  return false;
}

void DictationControllerReleaseToText(benchmark::State& state) {
  DictationDesktop desktop;
  desktop.bundleWhisper("ggml-base.en.bin");
  desktop.startAndSettle();
  desktop.engineSays("please send the quarterly report to the whole team by friday");
  const auto audio = testsupport::speechLike(static_cast<std::size_t>(kSeconds * 16000));

  for (auto _ : state) {
    state.PauseTiming();
    recordFiveSeconds(desktop, audio);
    state.ResumeTiming();
    desktop.release();
    desktop.settle();
    state.PauseTiming();
    if (!inserted(state, desktop)) break;
    state.ResumeTiming();
  }
}
BENCHMARK(DictationControllerReleaseToText)->Unit(benchmark::kMillisecond)->UseRealTime();

void WhisperBaseSizeReleaseToText(benchmark::State& state) {
  dorvik::StandardEngineFactory engines;
  DictationDesktop desktop(&engines, /*backgroundThreads=*/true);
  const auto models = desktop.folder.path() / "Bundle" / "models";
  std::filesystem::create_directories(models);
  auto model = testsupport::benchmarkSize(testsupport::TinyWhisperModel::baseSize(), testsupport::TinyWhisperModel{});
  model.wordTokens = true;
  model.write(models / "ggml-base.en.bin");
  desktop.controller->start();
  if (!desktop.settleUntil([&] { return desktop.lastStatus() == AppStatus::idle(); }, std::chrono::minutes(2))) {
    state.SkipWithError("the Whisper engine did not load");
    return;
  }
  const auto audio = testsupport::speechLike(static_cast<std::size_t>(kSeconds * 16000));
  const auto finished = [&] {
    const auto status = desktop.lastStatus();
    return status && status != AppStatus::listening() && status != AppStatus::transcribing();
  };

  for (auto _ : state) {
    state.PauseTiming();
    recordFiveSeconds(desktop, audio);
    state.ResumeTiming();
    desktop.release();
    desktop.settleUntil(finished, std::chrono::minutes(10));
    state.PauseTiming();
    if (!inserted(state, desktop)) break;
    state.ResumeTiming();
  }
}
BENCHMARK(WhisperBaseSizeReleaseToText)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(testsupport::benchmarkSize(3, 1));

}  // namespace

BENCHMARK_MAIN();
