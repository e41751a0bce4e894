/*
 * Writes test doubles of the StyleTTS2 stage bundles into a folder. Each bundle declares its real
 * input and output feature names and shapes, with -1 marking a variable axis, and answers through
 * a closure that computes deterministic values from its inputs. The `recorded` wrapper lets one
 * shared BundleRecorder keep every call's inputs under the bundle's file name, which the tests
 * read back. writeStageBundles writes the eight default stages and, when asked, a bert and a
 * sampler copy for each of the sizes 64, 128 and 256; StageShape sets the duration-logit width and
 * the upsampler's output length. writeG2PAssets writes echoing G2P bundles and a vocab file, and
 * lexiconJSON returns the lexicon text.
 */
#include "StyleTTS2ModelDoubles.hpp"

#include <numeric>

#include "Platform/NeuralRuntime/FunctionBackend.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/RecordedBundles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace styletts2testsupport {

namespace fs = std::filesystem;
using platform::FunctionModelCall;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;
using Outputs = testsupport::ModelOutputs;
using testsupport::recorded;

namespace {

// Reads one axis of a named input's shape. Neither the input's presence nor the axis range is
// checked, so callers pass only names and axes that the bundle declares.
std::int64_t dim(const FunctionModelCall& call, const std::string& name, std::size_t axis) {
  return call.input(name)->shape()[axis];
}

}  // namespace

// Bert double. bert_dur is [1, T, 8], where element i holds token i/8 times 0.01, so each token
// fills one row of 8. d_en is [1, 6, T], where every row counts 0.5, 1.5, 2.5, ... along the token
// axis.
void writeBertBundle(const fs::path& folder, const std::string& fileName, std::shared_ptr<testsupport::BundleRecorder> recorder) {
  testsupport::writeBundle(
      folder, fileName,
      {arrayFeature("tokens", {1, -1}, MLMultiArrayDataType::int32), arrayFeature("attention_mask", {1, -1}, MLMultiArrayDataType::int32)},
      {arrayFeature("bert_dur", {1, -1, 8}), arrayFeature("d_en", {1, 6, -1})},
      recorded(recorder, fileName, [](const FunctionModelCall& call, const auto&) {
        // T comes from the tokens actually passed, so a padded bucket input of 64 gives outputs 64
        // wide.
        const std::int64_t T = dim(call, "tokens", 1);
        const auto tokens = testsupport::floatValues(*call.input("tokens"));
        return Outputs{{"bert_dur", testsupport::filledFeature({1, T, 8}, [&](std::int64_t i) { return tokens[static_cast<std::size_t>(i / 8)] * 0.01f; })},
                       {"d_en", testsupport::filledFeature({1, 6, T}, [&](std::int64_t i) { return static_cast<float>(i % T) + 0.5f; })}};
      }));
}

void writeStageBundles(const fs::path& folder, std::shared_ptr<testsupport::BundleRecorder> recorder, StageShape shape, bool buckets) {
  using testsupport::writeBundle;
  const auto f32 = MLMultiArrayDataType::float32;
  const auto i32 = MLMultiArrayDataType::int32;
  writeBundle(folder, "text_encoder_fp16.mlmodelc",
              {arrayFeature("tokens", {1, -1}, i32), arrayFeature("input_lengths", {1}, i32), arrayFeature("text_mask", {1, -1}, f32)},
              {arrayFeature("t_en", {1, 4, -1})}, recorded(recorder, "text_encoder_fp16.mlmodelc", [](const FunctionModelCall& call, const auto&) {
                const std::int64_t n = dim(call, "tokens", 1);
                const auto tokens = testsupport::floatValues(*call.input("tokens"));
                // Position p of channel c holds token p plus 1000c. Channel 0 therefore carries
                // the ids unchanged. For ids {0, 43, 44}, channel 1 is 1000, 1043, 1044.
                return Outputs{{"t_en", testsupport::filledFeature({1, 4, n}, [&](std::int64_t i) {
                                  // i % n is the token position and i / n is the channel in this
                                  // row-major [4, n] layout.
                                  return tokens[static_cast<std::size_t>(i % n)] + static_cast<float>(i / n) * 1000.0f;
                                })}};
              }));
  writeBertBundle(folder, "bert_fp16.mlmodelc", recorder);
  // ref_s[i] is the mel's mean plus 0.001i. With a mel of all 0.25 this gives 0.25, 0.251, ...,
  // which the synthesizer test rebuilds.
  writeBundle(folder, "ref_encoder_fp16.mlmodelc", {arrayFeature("mel", {1, 1, 80, -1})}, {arrayFeature("ref_s", {1, 256})},
              recorded(recorder, "ref_encoder_fp16.mlmodelc", [](const FunctionModelCall& call, const auto&) {
                const auto mel = testsupport::floatValues(*call.input("mel"));
                const float mean = std::accumulate(mel.begin(), mel.end(), 0.0f) / static_cast<float>(mel.size());
                return Outputs{{"ref_s", testsupport::filledFeature({1, 256}, [&](std::int64_t i) { return mean + static_cast<float>(i) * 0.001f; })}};
              }));
  // Writes one sampler bundle under the given name. The same lambda serves the default file and
  // each bucket copy. It captures folder and recorder by reference and is called only inside this
  // function.
  const auto sampler = [&](const std::string& fileName) {
    writeBundle(folder, fileName,
                {arrayFeature("noise_init", {1, 1, 256}), arrayFeature("noises_aux", {4, 1, 1, 256}), arrayFeature("embedding", {1, -1, 8}),
                 arrayFeature("features", {1, 256})},
                {arrayFeature("s_pred", {1, 256})}, recorded(recorder, fileName, [](const FunctionModelCall& call, const auto&) {
                  const auto noise = testsupport::floatValues(*call.input("noise_init"));
                  const auto features = testsupport::floatValues(*call.input("features"));
                  // s_pred is noise_init plus features, element by element. The test can then tell
                  // a sampled style from the reference style.
                  return Outputs{{"s_pred", testsupport::filledFeature({1, 256}, [&](std::int64_t i) {
                                    return noise[static_cast<std::size_t>(i)] + features[static_cast<std::size_t>(i)];
                                  })}};
                }));
  };
  sampler("fused_diffusion_sampler_fp16.mlmodelc");
  // Copied out of shape so the duration closure can capture a plain int by value.
  const int bins = shape.framesPerToken;
  writeBundle(folder, "duration_predictor_fp16.mlmodelc",
              {arrayFeature("d_en", {1, 6, -1}), arrayFeature("s", {1, 128}), arrayFeature("text_mask", {1, -1})},
              {arrayFeature("d", {1, -1, 5}), arrayFeature("duration_logits", {1, -1, -1})},
              recorded(recorder, "duration_predictor_fp16.mlmodelc", [bins](const FunctionModelCall& call, const auto&) {
                const std::int64_t n = dim(call, "d_en", 2);
                return Outputs{{"d", testsupport::filledFeature({1, n, 5}, [](std::int64_t i) { return static_cast<float>(i); })},
                               {"duration_logits", testsupport::filledFeature({1, n, bins}, [](std::int64_t) { return 30.0f; })}};
              }));
  writeBundle(folder, "fused_f0n_har_source.mlmodelc", {arrayFeature("en", {1, 5, -1}), arrayFeature("s", {1, 128})},
              {arrayFeature("f0", {1, -1}), arrayFeature("n", {1, -1}), arrayFeature("source", {1, 1, -1})},
              recorded(recorder, "fused_f0n_har_source.mlmodelc", [](const FunctionModelCall& call, const auto&) {
                // F is the frame count. f0 and n get 2F values each and source gets 300F, one per
                // output sample.
                const std::int64_t F = dim(call, "en", 2);
                return Outputs{{"f0", testsupport::filledFeature({1, 2 * F}, [](std::int64_t i) { return 100.0f + static_cast<float>(i); })},
                               {"n", testsupport::filledFeature({1, 2 * F}, [](std::int64_t) { return -1.0f; })},
                               {"source", testsupport::filledFeature({1, 1, 300 * F}, [](std::int64_t) { return 0.25f; })}};
              }));
  writeBundle(folder, "decoder_pre_fp16.mlmodelc",
              {arrayFeature("asr", {1, 4, -1}), arrayFeature("f0_pred", {1, -1}), arrayFeature("n_pred", {1, -1}), arrayFeature("ref", {1, 128})},
              {arrayFeature("x_pre", {1, 512, -1})}, recorded(recorder, "decoder_pre_fp16.mlmodelc", [](const FunctionModelCall& call, const auto&) {
                // x_pre is twice as wide as asr. The upsampler relies on this when it halves the
                // width.
                const std::int64_t F = dim(call, "asr", 2);
                return Outputs{{"x_pre", testsupport::filledFeature({1, 512, 2 * F}, [](std::int64_t) { return 0.5f; })}};
              }));
  // A copy of shape, captured by value in the upsampler closure.
  const StageShape samples = shape;
  writeBundle(folder, "decoder_upsample_fp16.mlmodelc",
              {arrayFeature("x_pre", {1, 512, -1}), arrayFeature("ref", {1, 128}), arrayFeature("har_source", {1, 1, -1})},
              {arrayFeature("audio", {1, -1})}, recorded(recorder, "decoder_upsample_fp16.mlmodelc", [samples](const FunctionModelCall& call, const auto&) {
                // Halving x_pre's width gives back the frame count F, the inverse of decoder_pre's
                // 2F.
                const std::int64_t F = dim(call, "x_pre", 2) / 2;
                // A fixedSamples of 0 or more overrides the length. Otherwise the length is 300F
                // plus extraSamples. For example, 2 tokens at 2 frames each give F = 4 and 1200
                // samples.
                const std::int64_t count = samples.fixedSamples >= 0 ? samples.fixedSamples : 300 * F + samples.extraSamples;
                // The audio is a repeating ramp 0, 0.001, ..., 0.099, so its values don't depend
                // on the inputs.
                return Outputs{{"audio", testsupport::filledFeature({1, count}, [](std::int64_t i) { return static_cast<float>(i % 100) * 0.001f; })}};
              }));
  // Without buckets only the eight default bundles exist.
  if (!buckets) return;
  // Each size gets a bert and a sampler copy with the "_t<T>" suffix, six bundles in all.
  for (const int T : {64, 128, 256}) {
    writeBertBundle(folder, "bert_fp16_t" + std::to_string(T) + ".mlmodelc", recorder);
    sampler("fused_diffusion_sampler_fp16_t" + std::to_string(T) + ".mlmodelc");
  }
}

// Both G2P bundles echo input x as output y. The vocab holds one grapheme entry and one phoneme
// entry.
void writeG2PAssets(const fs::path& folder) {
  for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) {
    testsupport::writeBundle(folder, name, {arrayFeature("x", {1, -1})}, {arrayFeature("y", {1, -1})},
                             [](const FunctionModelCall& call) { return Outputs{{"y", MLFeatureValue(call.input("x"))}}; });
  }
  testsupport::writeFile(folder / "g2p_vocab.json",
                         R"({"grapheme_to_id": {"a": 5}, "id_to_phoneme": {"5": "æ"}})");
}

// "lower" maps lowercase words to phoneme lists; "caseSensitive" maps letter names that must match
// exactly. Some entries use single capitals such as "O", "A" and "I", which the phonemizer's
// shorthand expansion turns into two symbols.
std::string lexiconJSON() {
  return R"({"lower": {"hello": ["h", "ə", "l", "O"], "world": ["w", "ɜ", "ɹ", "l", "d"], "is": ["ɪ", "z"],
                       "this": ["ð", "ɪ", "s"], "it": ["ɪ", "t"], "a": ["ə"], "test": ["t", "ɛ", "s", "t"]},
             "caseSensitive": {"A": ["A"], "I": ["I"], "U": ["j", "u"], "S": ["ɛ", "s"]}})";
}

}  // namespace styletts2testsupport
