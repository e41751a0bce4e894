/*
 * Builds function-backed doubles of the seven pipeline stages, the other files a repository folder
 * holds, and a local hub that serves them. Each stage spec lists input and output feature
 * descriptions and a compute lambda. writeStageDoubles wraps each lambda so that every call first
 * goes through enter, which logs the stage in the shared StageScript and applies any scripted
 * failure, cancellation or wait. It then computes outputs whose shapes follow the script's
 * geometry and the sizes of the inputs. Several stages copy chosen input values into the script
 * under its lock. KokoroHub writes the English and Mandarin repositories over one shared script,
 * publishes both, and adds the front end's files at the repository root.
 */
#include "Support/Kokoro/KokoroFixtures.hpp"

#include <condition_variable>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/NeuralRuntime/MLFeatureValue.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovFeatures.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace kokorotests {

using platform::MLMultiArrayDataType;
using quenvox::ZoruviVovStage;
namespace F = quenvox::ZoruviVovFeatures;

namespace {

// Element types used only in the declared inputs; every array that filled creates is float32.
constexpr auto f16 = MLMultiArrayDataType::float16;
constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto i32 = MLMultiArrayDataType::int32;

using Outputs = std::map<std::string, platform::MLFeatureValue>;

// Makes a float32 array of the given shape with every element set to value. Each stage uses its
// own constant, so a value can be traced to the stage that wrote it.
platform::MLFeatureValue filled(std::vector<std::int64_t> shape, float value) {
  auto array = platform::MLMultiArray::make(std::move(shape), f32);
  auto* data = static_cast<float*>(array->dataPointer());
  std::fill(data, data + array->count(), value);
  return platform::MLFeatureValue(array);
}

// Returns the length of the named input's last axis. This is the token count for input_ids and the
// frame count for en, asr and the F0 curve.
std::int64_t frames(const platform::FunctionModelCall& call, std::string_view name) {
  return call.input(std::string(name))->shape().back();
}

// Records the call, then fails, cancels or waits as the script says.
void enter(StageScript& script, ZoruviVovStage stage) {
  {
    std::lock_guard guard(script.lock);
    // Recording comes before any scripted behaviour, so a stage that fails, cancels or waits still
    // appears in calls.
    script.calls.emplace_back(quenvox::rawValue(stage));
  }
  // A scripted failure throws before compute runs, so this stage records no inputs and returns no
  // outputs.
  if (script.failingStage == stage) throw std::runtime_error("scripted failure of " + std::string(quenvox::rawValue(stage)));
  // Cancelling does not stop this stage: its outputs are still computed and returned, and only
  // later checks see the cancellation.
  if (script.cancellingStage == stage && script.cancellation) script.cancellation->cancel();
  // Without a cancellation source no wait happens. With one, the predicate never holds, so the
  // wait ends only when the token's stop is requested, or returns at once if it already was; the
  // stage then always throws CancellationError. onWaitStarted runs before blocking, so another
  // thread can be told when to cancel.
  if (script.waitingStage == stage && script.cancellation) {
    const auto token = script.cancellation->token();
    std::mutex waitLock;
    std::condition_variable_any woken;
    if (script.onWaitStarted) script.onWaitStarted();
    std::unique_lock hold(waitLock);
    woken.wait(hold, token.stopToken(), [] { return false; });
    throw platform::CancellationError();
  }
}

// One stage's declared inputs and outputs, and the function that computes its outputs from a call
// and the shared script.
struct StageSpec {
  ZoruviVovStage stage;
  std::vector<platform::MLFeatureDescription> inputs;
  std::vector<platform::MLFeatureDescription> outputs;
  std::function<Outputs(const platform::FunctionModelCall&, StageScript&)> compute;
};

std::string featureName(std::string_view feature) { return std::string(feature); }

std::vector<StageSpec> stageSpecs() {
  using testsupport::arrayFeature;
  return {
      {ZoruviVovStage::albert,
       {arrayFeature(featureName(F::inputIds), {1, -1}, i32), arrayFeature(featureName(F::attentionMask), {1, -1}, i32)},
       {arrayFeature(featureName(F::bertDur), {1, -1, -1})},
       [](const platform::FunctionModelCall& call, StageScript& script) {
         const auto tokens = frames(call, F::inputIds);
         const auto ids = call.input(std::string(F::inputIds));
         std::lock_guard guard(script.lock);
         // Copies the first `tokens` ids, reading the input as the [1, T] int32 array it is
         // declared as.
         script.inputIds.assign(static_cast<const std::int32_t*>(ids->dataPointer()),
                                static_cast<const std::int32_t*>(ids->dataPointer()) + tokens);
         return Outputs{{featureName(F::bertDur), filled({1, tokens, script.geometry.bertChannels}, 0.5f)}};
       }},
      {ZoruviVovStage::postAlbert,
       {arrayFeature(featureName(F::bertDur), {1, -1, -1}, f16), arrayFeature(featureName(F::inputIds), {1, -1}, i32),
        arrayFeature(featureName(F::styleS), {1, 128}, f16), arrayFeature(featureName(F::speed), {1}, f16),
        arrayFeature(featureName(F::attentionMask), {1, -1}, i32)},
       {arrayFeature(featureName(F::duration), {1, -1}), arrayFeature(featureName(F::d), {1, -1, -1}),
        arrayFeature(featureName(F::tEn), {1, -1, -1})},
       [](const platform::FunctionModelCall& call, StageScript& script) {
         const auto tokens = frames(call, F::inputIds);
         // Without a durations function, each token gets 2 frames, so 3 tokens give [2, 2, 2]. A
         // custom function may return another length, which then sets the width of the duration
         // output.
         std::vector<float> durations =
             script.durations ? script.durations(tokens) : std::vector<float>(static_cast<std::size_t>(tokens), 2.0f);
         {
           std::lock_guard guard(script.lock);
           script.speed = static_cast<float>(call.input(std::string(F::speed))->value(0));
           script.styleS0 = static_cast<float>(call.input(std::string(F::styleS))->value(0));
         }
         auto duration = platform::MLMultiArray::make({1, static_cast<std::int64_t>(durations.size())}, f32);
         // Skips the copy when the vector is empty, so memcpy never receives an empty vector's
         // data pointer.
         if (!durations.empty()) std::memcpy(duration->dataPointer(), durations.data(), durations.size() * sizeof(float));
         return Outputs{{featureName(F::duration), platform::MLFeatureValue(duration)},
                        {featureName(F::d), filled({1, tokens, script.geometry.dChannels}, 0.25f)},
                        {featureName(F::tEn), filled({1, script.geometry.tEnChannels, tokens}, 0.75f)}};
       }},
      {ZoruviVovStage::alignment,
       {arrayFeature(featureName(F::predDur), {1, -1}, i32), arrayFeature(featureName(F::d), {1, -1, -1}, f16),
        arrayFeature(featureName(F::tEn), {1, -1, -1}, f16)},
       {arrayFeature(featureName(F::en), {1, -1, -1}), arrayFeature(featureName(F::asr), {1, -1, -1})},
       [](const platform::FunctionModelCall& call, StageScript& script) {
         const auto predDur = call.input(std::string(F::predDur));
         std::int64_t total = 0;
         std::vector<std::int32_t> values(static_cast<std::size_t>(predDur->count()));
         for (std::size_t i = 0; i < values.size(); ++i) {
           values[i] = static_cast<std::int32_t>(predDur->value(static_cast<std::int64_t>(i)));
           // The alignment width is the sum of the predicted durations: pred_dur [2, 2, 2] gives
           // en and asr 6 frames each.
           total += values[i];
         }
         std::lock_guard guard(script.lock);
         script.predDur = values;
         return Outputs{{featureName(F::en), filled({1, script.geometry.enChannels, total}, 1.0f)},
                        {featureName(F::asr), filled({1, script.geometry.asrChannels, total}, 1.5f)}};
       }},
      {ZoruviVovStage::prosody,
       {arrayFeature(featureName(F::en), {1, -1, -1}, f16), arrayFeature(featureName(F::styleS), {1, 128}, f16)},
       {arrayFeature(featureName(F::f0), {1, -1}), arrayFeature(featureName(F::n), {1, -1})},
       [](const platform::FunctionModelCall& call, StageScript& script) {
         // F0 and N get f0PerFrame values per frame, so 6 frames give 12 values with the default
         // geometry.
         const auto total = frames(call, F::en) * script.geometry.f0PerFrame;
         return Outputs{{featureName(F::f0), filled({1, total}, 120.0f)}, {featureName(F::n), filled({1, total}, -0.5f)}};
       }},
      {ZoruviVovStage::noise,
       {arrayFeature(featureName(F::f0Curve), {1, -1}), arrayFeature(featureName(F::styleTimbre), {1, 128})},
       {arrayFeature(featureName(F::xSource0), {1, -1, -1}), arrayFeature(featureName(F::xSource1), {1, -1, -1})},
       [](const platform::FunctionModelCall& call, StageScript& script) {
         // Reverses the prosody ratio: a 12-value F0 curve gives back 6 frames, and sources of
         // width 6 × sourcePerFrame = 12.
         const auto total = frames(call, F::f0Curve) / script.geometry.f0PerFrame;
         {
           std::lock_guard guard(script.lock);
           script.timbre32First = static_cast<float>(call.input(std::string(F::styleTimbre))->value(0));
         }
         const std::vector<std::int64_t> shape{1, script.geometry.sourceChannels, total * script.geometry.sourcePerFrame};
         return Outputs{{featureName(F::xSource0), filled(shape, 0.125f)}, {featureName(F::xSource1), filled(shape, -0.125f)}};
       }},
      {ZoruviVovStage::vocoder,
       {arrayFeature(featureName(F::asr), {1, -1, -1}, f16), arrayFeature(featureName(F::f0Curve), {1, -1}, f16),
        arrayFeature(featureName(F::nPred), {1, -1}, f16), arrayFeature(featureName(F::xSource0), {1, -1, -1}, f16),
        arrayFeature(featureName(F::xSource1), {1, -1, -1}, f16), arrayFeature(featureName(F::styleTimbre), {1, 128}, f16)},
       {arrayFeature(featureName(F::xPre), {1, -1, -1})},
       [](const platform::FunctionModelCall& call, StageScript& script) {
         const auto total = frames(call, F::asr);
         const auto timbre = static_cast<float>(call.input(std::string(F::styleTimbre))->value(0));
         const auto channels = script.geometry.xPreChannels;
         // The output holds frames × samplesPerFrame values split over the channels, so 6 frames
         // give [1, 1, 3600] by default. Every value equals the received style_timbre[0].
         return Outputs{{featureName(F::xPre), filled({1, channels, total * script.geometry.samplesPerFrame / channels}, timbre)}};
       }},
      {ZoruviVovStage::tail,
       {arrayFeature(featureName(F::xPre), {1, -1, -1})},
       {arrayFeature(featureName(F::audio), {1, -1})},
       [](const platform::FunctionModelCall& call, StageScript&) {
         const auto xPre = call.input(std::string(F::xPre));
         const auto value = static_cast<float>(xPre->value(0));
         // Flattens x_pre into audio with the same element count, every sample equal to x_pre's
         // first element.
         return Outputs{{featureName(F::audio), filled({1, xPre->count()}, value)}};
       }},
  };
}

}  // namespace

std::vector<std::string> StageScript::calledStages() const {
  // Returns a copy taken under the lock, so the caller can read it while doubles keep running.
  std::lock_guard guard(lock);
  return calls;
}

void writeStageDoubles(const std::filesystem::path& folder, const std::shared_ptr<StageScript>& script,
                       std::optional<std::pair<ZoruviVovStage, std::string>> omitting) {
  for (auto& spec : stageSpecs()) {
    std::optional<std::string> omitted;
    // The omitted output is removed from the declaration here and erased from every result below,
    // so the bundle neither declares nor returns it.
    if (omitting && omitting->first == spec.stage) {
      omitted = omitting->second;
      std::erase_if(spec.outputs, [&](const auto& output) { return output.name == *omitted; });
    }
    testsupport::writeBundle(
        folder, std::string(quenvox::bundleName(spec.stage)), spec.inputs, spec.outputs,
        [script, compute = spec.compute, stage = spec.stage, omitted](const platform::FunctionModelCall& call) {
          enter(*script, stage);
          auto outputs = compute(call, *script);
          if (omitted) outputs.erase(*omitted);
          return outputs;
        });
  }
}

std::string vocabJSON() {
  nlohmann::json vocab = nlohmann::json::object();
  // Letters map by their place in the alphabet: 'a' gives 1 and 'z' gives 26.
  for (char letter = 'a'; letter <= 'z'; ++letter) vocab[std::string(1, letter)] = letter - 'a' + 1;
  vocab[" "] = 27;
  vocab["ə"] = 28;
  vocab["ˈ"] = 29;
  vocab["ɹ"] = 30;
  vocab["."] = 31;
  return vocab.dump();
}

float voicePackValue(float seed, int row, int column) {
  // The integer part is the seed plus the row and the fraction is the column. For example, seed 0,
  // row 3 and column 17 give 3.017.
  return seed + static_cast<float>(row) + static_cast<float>(column) / 1000.0f;
}

std::string voicePackBytes(float seed) {
  std::vector<float> values;
  // Holds 510 rows of 256 floats in row-major order, written in the host's native byte order.
  values.reserve(510 * 256);
  for (int row = 0; row < 510; ++row) {
    for (int column = 0; column < 256; ++column) values.push_back(voicePackValue(seed, row, column));
  }
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

std::string voicePackJSON(float seed) {
  nlohmann::json pack = nlohmann::json::object();
  for (int row = 0; row < 510; ++row) {
    auto values = nlohmann::json::array();
    for (int column = 0; column < 256; ++column) values.push_back(voicePackValue(seed, row, column));
    // Rows are keyed "1" to "510", one above the binary row index, so key "1" holds row 0.
    pack[std::to_string(row + 1)] = values;
  }
  return pack.dump();
}

void writeProgramText(const std::filesystem::path& bundle, bool flexible) {
  // The flexible text declares an unknown second dimension and carries the
  // FlexibleShapeInformation marker; the fixed text declares a [1, 512] input.
  testsupport::writeFile(bundle / "model.mil",
                         flexible ? "program(1.0)\nfunc main<ios17>(tensor<fp16, [1, ?]> x) "
                                    "[FlexibleShapeInformation = tuple<>(...)]\n"
                                  : "program(1.0)\nfunc main<ios16>(tensor<fp16, [1, 512]> x)\n");
}

void writeRepository(const std::filesystem::path& folder, quenvox::ZoruviVovVariant variant,
                     const std::shared_ptr<StageScript>& script, bool withProgramText) {
  // No omission is passed, so every stage declares all of its outputs.
  writeStageDoubles(folder, script);
  if (withProgramText) {
    for (const auto stage : quenvox::allZoruviVovStages) {
      writeProgramText(folder / std::string(quenvox::bundleName(stage)), true);
    }
  }
  testsupport::writeFile(folder / "vocab.json", vocabJSON());
  const std::string voice(quenvox::defaultVoice(variant));
  // The variant decides whether the voice file sits under voices/; its values come from seed 0.
  testsupport::writeFile(folder / ((quenvox::useVoicesSubdir(variant) ? "voices/" : "") + voice + ".bin"),
                         voicePackBytes());
  if (variant == quenvox::ZoruviVovVariant::mandarin) {
    // Mandarin also gets a g2pw folder holding a bundle that fails when asked to predict.
    testsupport::writeBrokenBundle(folder / "g2pw", "g2pw.mlmodelc", testsupport::BundleFault::failsToPredict);
  }
}

KokoroHub::KokoroHub(bool withProgramText) {
  // Both variants share one script, so calls from either repository land in the same log.
  writeRepository(served.path() / "ANE", quenvox::ZoruviVovVariant::english, script, withProgramText);
  writeRepository(served.path() / "ANE-zh", quenvox::ZoruviVovVariant::mandarin, script, withProgramText);
  publish(served.path() / "ANE", "ANE");
  publish(served.path() / "ANE-zh", "ANE-zh");
  // Each neural G2P bundle is served as a single coremldata.bin entry below its bundle folder.
  for (const char* bundle : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) {
    hub.addFile(repository, std::string(bundle) + "/coremldata.bin", "stand-in");
  }
  hub.addFile(repository, "g2p_vocab.json", "{}");
  hub.addFile(repository, "us_lexicon_cache.json", R"({"lower": {}, "caseSensitive": {}})");
}

void EnglishModelDouble::ensureModelsAvailable() {
  std::lock_guard guard(lock_);
  // Only counts the calls; nothing is loaded.
  ++loads_;
}

std::optional<std::vector<std::string>> EnglishModelDouble::phonemize(const std::string& word) {
  std::lock_guard guard(lock_);
  // Every word is logged in call order, and whatever its spelling it reads as the single phoneme
  // ə.
  words_.push_back(word);
  return std::vector<std::string>{"\u0259"};
}

int EnglishModelDouble::loads() const {
  std::lock_guard guard(lock_);
  return loads_;
}

std::vector<std::string> EnglishModelDouble::words() const {
  std::lock_guard guard(lock_);
  return words_;
}

void KokoroHub::publish(const std::filesystem::path& folder, const std::string& subFolder) {
  hub.addFolder(repository, folder, subFolder);
}

std::size_t KokoroHub::fileRequests() const {
  std::size_t count = 0;
  for (const auto& request : hub.server.requests()) {
    // Counts only requests whose path contains "/resolve/".
    count += request.path.find("/resolve/") != std::string::npos;
  }
  return count;
}

std::filesystem::path KokoroHub::repoDirectory(quenvox::ZoruviVovVariant variant) const {
  // The folder name comes from folderName of the variant's repo, below the models directory.
  return models.path() / std::string(quenvox::folderName(quenvox::repo(variant)));
}

ScopedSystemVersion::ScopedSystemVersion(platform::OperatingSystemVersion version)
    : previous_(platform::SystemVersion::source()) {
  platform::SystemVersion::setSource(std::make_shared<platform::InMemorySystemVersionSource>(version));
}

ScopedSystemVersion::~ScopedSystemVersion() { platform::SystemVersion::setSource(previous_); }

}  // namespace kokorotests
