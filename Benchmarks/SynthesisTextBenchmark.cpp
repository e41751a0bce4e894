// The synthesis text front end over a 10,000-character English text dense with numbers,
// times, dates and SSML markup: SSML processing (with its say-as elements) followed by the
// English normaliser, reported per 1,000 characters. The very first call of the process,
// which builds the patterns and the spell-out formatter, is measured apart from warm calls
// of the same short text.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "Quenvox/TTS/SSML/SSMLProcessor.hpp"
#include "Quenvox/TTS/SSML/SayAsInterpreter.hpp"
#include "Quenvox/TTS/Shared/EnglishTextNormalizer.hpp"
#include "Support/BenchmarkSmoke.hpp"

namespace {

using namespace quenvox;

const std::string& denseText() {
  static const std::string text = [] {
    const std::size_t size = testsupport::benchmarkSize<std::size_t>(10000, 1000);
    std::string out;
    for (int i = 0; out.size() < size; ++i) {
      const std::string n = std::to_string(i);
      out += "On <say-as interpret-as='date' format='dmy'>" + std::to_string(1 + i % 28) + "/" +
             std::to_string(1 + i % 12) + "/20" + std::to_string(10 + i % 15) + "</say-as> at " +
             std::to_string(1 + i % 12) + ":0" + std::to_string(i % 10) + " a.m. the " + n + "th crew of " +
             std::to_string(3 * i + 7) + " paid 1,250 dollars for " + std::to_string(40 + i) +
             " items from the 1990s; <sub alias='World Health Organization'>WHO</sub> said "
             "<phoneme alphabet='ipa' ph='t\xC9\x99\xCB\x88me\xC9\xAAto\xCA\x8A'>tomato</phoneme> costs " +
             std::to_string(i % 9) + "." + std::to_string(10 + i % 90) + " at 5:30 PM in " +
             std::to_string(1950 + i % 70) + ", <say-as interpret-as='cardinal'>" + std::to_string(1000 + 37 * i) +
             "</say-as> votes and room 0" + n + ". ";
    }
    out.resize(size);
    return out;
  }();
  return text;
}

const std::string shortText =
    "At 9:05 a.m. on the 3rd, <say-as interpret-as='year'>1984</say-as> room 101 paid 3.14 in the '80s.";

std::string frontEnd(const std::string& text) {
  return EnglishTextNormalizer::normalize(SSMLProcessor::process(text).text);
}

// The process's first call: builds every pattern and the spell-out formatter once.
void BM_FirstCall(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(frontEnd(shortText));
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["first_call_us"] = elapsed.count();
  }
}
BENCHMARK(BM_FirstCall)->Iterations(1)->Unit(benchmark::kMicrosecond);

// The same short text once everything is built.
void BM_WarmCall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(frontEnd(shortText));
}
BENCHMARK(BM_WarmCall)->Unit(benchmark::kMicrosecond);

void reportPerThousandCharacters(benchmark::State& state) {
  // Seconds per 1,000 characters (shown with a unit prefix: "u" is microseconds).
  state.counters["per_1000_chars"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(denseText().size()) / 1000.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SynthesisFrontEnd(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(frontEnd(denseText()));
  reportPerThousandCharacters(state);
}
BENCHMARK(BM_SynthesisFrontEnd)->Unit(benchmark::kMicrosecond);

void BM_SSMLProcessor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(SSMLProcessor::process(denseText()));
  reportPerThousandCharacters(state);
}
BENCHMARK(BM_SSMLProcessor)->Unit(benchmark::kMicrosecond);

void BM_EnglishTextNormalizer(benchmark::State& state) {
  const std::string plain = SSMLProcessor::process(denseText()).text;
  for (auto _ : state) benchmark::DoNotOptimize(EnglishTextNormalizer::normalize(plain));
  reportPerThousandCharacters(state);
}
BENCHMARK(BM_EnglishTextNormalizer)->Unit(benchmark::kMicrosecond);

void BM_SayAsDate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(SayAsInterpreter::interpret("13/01/2024", "date", "dmy"));
}
BENCHMARK(BM_SayAsDate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
