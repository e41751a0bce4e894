// The offline encoder-decoder recognisers' own cost, in real time (seconds of CPU per second of
// audio, "realTimeFactor"):
//   - the Cohere mel front end over one 35 s window (560000 samples to 3501 frames of 128
//     bands, fitted to the encoder's 3500);
//   - one 15 s Canary window (preprocessor, encoder, 40 tokens of greedy decoding, text) and a
//     30 s Paraformer call with timestamps (500 frames, about 125 tokens), both through model
//     doubles that answer at once with arrays made in advance, so what is measured is the
//     library: the input arrays, the runtime layer's checks, reading and reshaping the outputs,
//     integrate-and-fire, argmax and the timing of the tokens.

#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Quenvox/ASR/Canary/CanaryConfig.hpp"
#include "Quenvox/ASR/Canary/CanaryManager.hpp"
#include "Quenvox/ASR/Canary/CanaryModels.hpp"
#include "Quenvox/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "Quenvox/ASR/Paraformer/ParaformerManager.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

namespace {

using platform::FunctionModelCall;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;

constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto i32 = MLMultiArrayDataType::int32;

// Google Benchmark's iteration-invariant rate counts audioSeconds once per iteration and divides
// by the measured CPU time; kInvert turns that into CPU seconds per second of audio. For example,
// 15 ms of CPU per 15 s window reports 0.001.
void reportRealTime(benchmark::State& state, double audioSeconds) {
  state.counters["realTimeFactor"] = benchmark::Counter(
      audioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Makes 16 kHz speech-like samples, with the count truncated to whole samples: 35 s gives 560000
// and 15 s gives 240000.
std::vector<float> speech(double seconds) {
  return testsupport::speechLike(static_cast<std::size_t>(seconds * 16000));
}

void CohereMelFrontEnd35s(benchmark::State& state) {
  const double seconds = testsupport::benchmarkSize(35.0, 1.0);
  // At 16 kHz a 400-sample window is 25 ms and a 160-sample hop is 10 ms, so 560000 samples give
  // the 3501 frames that are then fitted to 3500.
  const quenvox::CohereMelSpectrogram mel({.sampleRate = 16000, .winLength = 400, .hopLength = 160, .nMels = 128,
                                           .fMin = 0, .fMax = 8000, .preemph = 0.97f, .magPower = 2,
                                           .logZeroGuard = 5.9604645e-8f, .cmvnEpsilon = 1e-5f});
  const auto audio = speech(seconds);
  for (auto _ : state) {
    auto output = mel.compute(audio);
    // Drops the 3501st frame, so the encoder's fixed 3500 is met; only the first member of the
    // returned pair, the fitted mel, is kept alive against optimisation.
    auto fitted = quenvox::CohereMelSpectrogram::padOrTruncate(std::move(output.mel), output.validFrames, 3500);
    benchmark::DoNotOptimize(fitted.first.data());
  }
  reportRealTime(state, seconds);
}
BENCHMARK(CohereMelFrontEnd35s)->Unit(benchmark::kMillisecond);

// Sets every element through setValue, so the same helper fills float32, float16 and int32 arrays.
// For int32 the value is given as a float, such as the length 1501.
std::shared_ptr<MLMultiArray> filled(std::vector<std::int64_t> shape, float value, MLMultiArrayDataType type = f32) {
  auto array = MLMultiArray::make(std::move(shape), type);
  for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, value);
  return array;
}

// A model function that answers the same arrays (not copies) whatever it is given.
platform::ModelFunction answering(std::map<std::string, std::shared_ptr<MLMultiArray>> outputs) {
  // The map is captured by value, but its entries are shared pointers, so every call hands back
  // the same arrays. The call's inputs are never read.
  return [outputs](const FunctionModelCall&) {
    std::map<std::string, MLFeatureValue> answer;
    for (const auto& [name, array] : outputs) answer.emplace(name, MLFeatureValue(array));
    return answer;
  };
}

// A Canary set whose projection says tokens 100 to 139, then the end token.
void writeFastCanary(const std::filesystem::path& folder) {
  // 15 s of input (240000 samples, as the preprocessor declares) is answered with 1501 mel frames
  // and a matching length.
  const auto processed = filled({1, 128, 1501}, 0.1f);
  const auto processedLength = filled({1}, 1501, i32);
  testsupport::writeBundle(folder, "Preprocessor.mlmodelc",
                           {arrayFeature("audio_signal", {1, 240000}), arrayFeature("audio_length", {1}, i32)},
                           {arrayFeature("processed", {1, 128, 1501}), arrayFeature("processed_length", {1}, i32)},
                           answering({{"processed", processed}, {"processed_length", processedLength}}));
  // The encoder answers 1024 rows by 188 frames, while the decoder declares its encoder_embeddings
  // as 188 by 1024, so the library has to change the layout between the two calls.
  const auto encoder = filled({1, 1024, 188}, 0.5f, MLMultiArrayDataType::float16);
  testsupport::writeBundle(folder, "EncoderInt8.mlmodelc",
                           {arrayFeature("features", {1, 128, -1}), arrayFeature("features_length", {1}, i32)},
                           {arrayFeature("encoder", {1, 1024, 188}, MLMultiArrayDataType::float16)},
                           answering({{"encoder", encoder}}));
  const auto decoded = filled({1, 128, 1024}, 0.0f);
  testsupport::writeBundle(
      folder, "DecoderInt8.mlmodelc",
      {arrayFeature("input_ids", {1, 128}, i32), arrayFeature("decoder_mask", {1, 128}),
       arrayFeature("encoder_embeddings", {1, 188, 1024}), arrayFeature("encoder_mask", {1, 188})},
      {arrayFeature("decoder", {1, 128, 1024})}, [decoded](const FunctionModelCall& call) {
        // Row p carries the id at p, so the projection knows the last token.
        const auto* ids = static_cast<const std::int32_t*>(call.input("input_ids")->dataPointer());
        // The single `decoded` array is rewritten in place on every call. Only element 0 of each
        // 1024-wide row is set: position p holds input id p, so a row read by the projection names
        // the token before it.
        auto* rows = static_cast<float*>(decoded->dataPointer());
        for (std::int64_t p = 0; p < 128; ++p) rows[p * 1024] = static_cast<float>(ids[p]);
        return std::map<std::string, MLFeatureValue>{{"decoder", MLFeatureValue(decoded)}};
      });
  // Held through a shared pointer so the projection lambda, wherever it is copied, reads the one
  // map built here.
  auto logitsByLast = std::make_shared<std::map<std::int64_t, std::shared_ptr<MLMultiArray>>>();
  const auto answer = [](std::int64_t token) {
    auto logits = MLMultiArray::make({1, 16384}, f32);
    // Only the entry at `token` is set to 1.0, so that token is the intended argmax.
    static_cast<float*>(logits->dataPointer())[token] = 1.0f;
    return logits;
  };
  (*logitsByLast)[13] = answer(100);  // after the prompt's last token
  // Builds the chain 100 → 101 → … → 139 → 3. That is 40 tokens before the end token, the 40
  // decoding steps the header counts.
  for (std::int64_t token = 100; token < 140; ++token) (*logitsByLast)[token] = answer(token + 1 < 140 ? token + 1 : 3);
  testsupport::writeBundle(folder, "Projection.mlmodelc", {arrayFeature("hidden", {1, 1024})},
                           {arrayFeature("logits", {1, 16384})}, [logitsByLast](const FunctionModelCall& call) {
                             // Element 0 of the hidden row is the id the decoder double stored
                             // there. map::at throws std::out_of_range for any id outside 13 and
                             // 100 to 139, so a wrong row stops the benchmark instead of decoding
                             // nonsense.
                             const auto last = static_cast<std::int64_t>(
                                 static_cast<const float*>(call.input("hidden")->dataPointer())[0]);
                             return std::map<std::string, MLFeatureValue>{
                                 {"logits", MLFeatureValue(logitsByLast->at(last))}};
                           });
  std::string vocabulary = "{";
  for (int id = 0; id < 16384; ++id) {
    // Writes a JSON object from every id 0 to 16383 to the word-start marker followed by "w" and
    // the id, with commas before all but the first entry.
    vocabulary += (id ? ",\"" : "\"") + std::to_string(id) + "\": \"\u2581w" + std::to_string(id) + "\"";
  }
  testsupport::writeFile(folder / "vocab.json", vocabulary + "}");
}

void CanaryWindow15s(benchmark::State& state) {
  testsupport::TemporaryDirectory temp;
  writeFastCanary(temp.path());
  const auto& prompt = quenvox::CanaryConfig::promptEnTranscribePnc;
  quenvox::CanaryManager manager(quenvox::CanaryModels::load(temp.path(), quenvox::CanaryPrecision::int8),
                                 std::vector<std::int32_t>(prompt.begin(), prompt.end()));
  const auto audio = speech(15);
  std::size_t length = 0;
  for (auto _ : state) {
    // The 15 s input matches the preprocessor's declared 240000-sample signal.
    const auto text = manager.transcribe(audio);
    length = text.size();
  }
  reportRealTime(state, 15);
  // Reports the text length of the last iteration only, as a check that decoding produced output.
  state.counters["textBytes"] = static_cast<double>(length);
}
BENCHMARK(CanaryWindow15s)->Unit(benchmark::kMillisecond);

// A Paraformer set: 500 frames, weights of 0.25 (125 tokens), a vocabulary of 8404 pieces.
void writeFastParaformer(const std::filesystem::path& folder) {
  constexpr std::int64_t vocabularySize = 8404;
  // The preprocessor answers 500 frames of 560 features, while the encoder declares 512 frames of
  // input.
  const auto features = filled({1, 500, 560}, 0.2f);
  testsupport::writeBundle(folder, "ParaformerPreprocessor.mlmodelc", {arrayFeature("waveform", {1, -1})},
                           {arrayFeature("features", {1, 500, 560})}, answering({{"features", features}}));
  const auto encoded = filled({1, 512, 512}, 0.3f, MLMultiArrayDataType::float16);
  testsupport::writeBundle(folder, "ParaformerEncoder_int8.mlmodelc",
                           {arrayFeature("speech", {1, 512, 560}), arrayFeature("speech_lengths", {1}, i32)},
                           {arrayFeature("enc_out", {1, 512, 512}, MLMultiArrayDataType::float16)},
                           answering({{"enc_out", encoded}}));
  // With every weight 0.25, integrate-and-fire over the 500 valid frames fires 500 × 0.25 = 125
  // times, which gives the 125 tokens.
  const auto alphas = filled({1, 512}, 0.25f);
  testsupport::writeBundle(folder, "ParaformerCifAlphas.mlmodelc",
                           {arrayFeature("enc_out", {1, 512, 512}, MLMultiArrayDataType::float16)},
                           {arrayFeature("alphas", {1, 512})}, answering({{"alphas", alphas}}));
  auto logits = MLMultiArray::make({1, 128, vocabularySize}, f32);
  // Row k of the decoder's logits gets its single 1.0 at column 3 + 7k (row 0 at 3, row 127 at
  // 892), so argmax yields a different token per position, all inside the 8404-piece vocabulary.
  for (std::int64_t k = 0; k < 128; ++k) logits->setValue(k * vocabularySize + 3 + k * 7, 1.0);
  testsupport::writeBundle(folder, "ParaformerDecoder_int8.mlmodelc",
                           {arrayFeature("enc", {1, 512, 512}), arrayFeature("elen", {1}, i32),
                            arrayFeature("ac", {1, 128, 512}), arrayFeature("tn", {1}, i32)},
                           {arrayFeature("logits", {1, 128, vocabularySize})}, answering({{"logits", logits}}));
  std::string vocabulary = "[";
  // Every fifth id is "x@@", a piece with a continuation suffix, and the others are a single
  // non-ASCII character, so the text assembly meets both kinds of piece.
  for (std::int64_t id = 0; id < vocabularySize; ++id) vocabulary += std::string(id ? "," : "") + (id % 5 == 0 ? "\"x@@\"" : "\"\u4e2d\"");
  testsupport::writeFile(folder / "vocab.json", vocabulary + "]");
}

void ParaformerWithTimestamps30s(benchmark::State& state) {
  testsupport::TemporaryDirectory temp;
  writeFastParaformer(temp.path());
  quenvox::ParaformerManager manager(quenvox::ParaformerModels::load(temp.path(), quenvox::ParaformerPrecision::int8));
  const auto audio = speech(30);
  std::size_t segments = 0;
  for (auto _ : state) {
    // Runs the whole chain, from preprocessor to timed segments, on each iteration. Only the
    // segment count of the last run is reported.
    const auto timed = manager.transcribeWithTimestamps(audio);
    segments = timed.size();
  }
  reportRealTime(state, 30);
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(ParaformerWithTimestamps30s)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies this file's own main, so it builds as a separate benchmark executable.
BENCHMARK_MAIN();
