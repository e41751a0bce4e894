/*
 * Builds doubles of the LuxTTS bundles and their token table in a folder, so synthesis runs
 * without real models. writeLuxBundles writes the text encoder, the flow decoder and two vocoders
 * through testsupport::writeBundle. Each double is wrapped by recorded, so the shared
 * BundleRecorder keeps every call's inputs under the model's name. It then writes tokens.txt from
 * luxTokensText and an empty JSON config. Every double derives its output from its inputs by a
 * fixed rule, so tests can predict decoder conditions and vocoder samples exactly. LuxShape sets
 * the decoder's velocity and the vocoders' gain.
 */
#include "LuxTtsModelDoubles.hpp"

#include "Platform/NeuralRuntime/FunctionBackend.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/RecordedBundles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace luxttstestsupport {

namespace fs = std::filesystem;
using platform::FunctionModelCall;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;
using Outputs = testsupport::ModelOutputs;
using testsupport::filledFeature;
using testsupport::recorded;

namespace {

void writeVocoder(const fs::path& folder, int bucket, std::shared_ptr<testsupport::BundleRecorder> recorder, double gain) {
  const std::string name = "Vocoder" + std::to_string(bucket);
  // The bundle lands under "vocoder/" and is recorded as "Vocoder" plus the bucket, for example
  // "Vocoder282".
  testsupport::writeBundle(folder, "vocoder/" + name + ".mlmodelc", {arrayFeature("mel", {1, 100, bucket})},
                           {arrayFeature("audio", {1, -1})},
                           recorded(recorder, name, [bucket, gain](const FunctionModelCall&, const auto& inputs) {
                             const auto& mel = inputs.at("mel");
                             // The double always returns bucket * 512 samples, whatever number of
                             // frames the caller fills.
                             return Outputs{{"audio", filledFeature({1, bucket * 512}, [&](std::int64_t n) {
                                               // The mel is band-major with bucket columns, so n /
                                               // 512 stays below bucket and reads band 0; with
                                               // bucket 282, sample 1030 reads frame 2 of band 0.
                                               return static_cast<float>(mel[static_cast<std::size_t>(n / 512)] * gain);
                                             })}};
                           }));
}

}  // namespace

void writeLuxBundles(const fs::path& folder, const std::string& variant, std::shared_ptr<testsupport::BundleRecorder> recorder, LuxShape shape) {
  const auto i32 = MLMultiArrayDataType::int32;
  // The tokens input is declared int32, so the synthesizer must fit identifiers into 32 bits
  // before calling.
  testsupport::writeBundle(folder, variant + "/TextEncoder.mlmodelc",
                           {arrayFeature("tokens", {1, 256}, i32), arrayFeature("padding_mask", {1, 256})},
                           {arrayFeature("token_embeds", {1, 256, 100})},
                           recorded(recorder, "TextEncoder", [](const FunctionModelCall&, const auto& inputs) {
                             const auto& tokens = inputs.at("tokens");
                             return Outputs{{"token_embeds", filledFeature({1, 256, 100}, [&](std::int64_t i) {
                                               // Index i runs over 256 rows of 100 values, so i /
                                               // 100 is the row; every value of row r equals the
                                               // token at position r.
                                               return tokens[static_cast<std::size_t>(i / 100)];
                                             })}};
                           }));
  // The velocity is copied out so the lambda captures a plain double rather than the shape.
  const double velocity = shape.velocity;
  testsupport::writeBundle(folder, variant + "/FmDecoder.mlmodelc",
                           {arrayFeature("t", {1}), arrayFeature("x", {1, 1024, 100}), arrayFeature("text_condition", {1, 1024, 100}),
                            arrayFeature("speech_condition", {1, 1024, 100}), arrayFeature("guidance_scale", {1}),
                            arrayFeature("padding_mask", {1, 1024})},
                           {arrayFeature("v", {1, 1024, 100})},
                           recorded(recorder, "FmDecoder", [velocity](const FunctionModelCall&, const auto&) {
                             // The inputs are ignored: every value is the same velocity, so each
                             // Euler step moves all values by the same amount.
                             return Outputs{{"v", filledFeature({1, 1024, 100}, [&](std::int64_t) { return static_cast<float>(velocity); })}};
                           }));
  // Only two buckets exist, 282 and 555; the synthesizer tests choose between them by the
  // generated frame count.
  writeVocoder(folder, 282, recorder, shape.audioGain);
  writeVocoder(folder, 555, recorder, shape.audioGain);
  testsupport::writeFile(folder / "tokens.txt", luxTokensText());
  // Writes a stub config; the manager tests delete this file to make a partial cache.
  testsupport::writeFile(folder / "config.json", "{}");
}

std::string luxTokensText() {
  // The blank "_" takes id 0, the value the encoder sees in the pad slot.
  std::string text = "_\t0\n";
  // c - 'a' + 1 maps 'a' to 1 and 'z' to 26.
  for (char c = 'a'; c <= 'z'; ++c) text += std::string(1, c) + "\t" + std::to_string(c - 'a' + 1) + "\n";
  // Numbering resumes right after 'z' at 26.
  int id = 27;
  for (const char* symbol : {"\xC9\x99", "\xCB\x88", " ", "\xC3\xB0", "\xCE\xB8", "\xC9\x9C", "\xC9\x91", "\xC3\xA6",
                             "\xC9\x9B", "\xCA\x8A", "\xC9\xAA", "\xC5\x8B", "\xC9\x94",
                             "ɐ", "ɚ", "ɡ", "ɹ", "ʃ", "ʌ", "ʒ", "ː", "ˌ", ",", ".", "!", "?", ";", ":"}) {
    // Each symbol takes the next id in list order, so the table has no gaps from 27 to its end.
    text += std::string(symbol) + "\t" + std::to_string(id++) + "\n";
  }
  return text;
}

}  // namespace luxttstestsupport
