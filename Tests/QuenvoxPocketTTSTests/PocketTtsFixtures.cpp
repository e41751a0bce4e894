/*
 * Builds the on-disk fixtures the PocketTTS tests load: tokenizer bytes, safetensors voice files,
 * a constants folder, and model bundles whose predictions are C++ lambdas rather than trained
 * networks. Every double reads and updates the single PackScript returned by packScript. Each one
 * counts its calls, records the valid_len and noise it was given, and takes its end-of-speech
 * logit from the script's eosLogit at call time. writeModelDoubles resets that script, and
 * writeAneModelDoubles calls it first, so doubles written afterwards share the fresh one. The
 * cache doubles mark every row they take by writing position + row + 1 into that row's first key
 * element, then hand the same arrays back as outputs, so tests can read where rows landed.
 */
#include "QuenvoxPocketTTSTests/PocketTtsFixtures.hpp"

#include <cmath>
#include <cstring>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/FunctionBackend.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Platform/NeuralRuntime/ModelManifest.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/SentencePieceModelBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace pockettts_fixtures {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;

// Builds the model with an unknown piece first, then the single printable characters 0x21 to 0x7E
// at score -2, then byte pieces at the much lower score -20.
std::string tokenizerModel() {
  testsupport::SentencePieceModelBuilder model;
  model.piece("<unk>", 0, 2);
  model.piece("\xE2\x96\x81", -1);
  for (char c = 0x21; c < 0x7F; ++c) model.piece(std::string(1, c), -2);
  model.bytePieces(-20);
  return model.bytes();
}

// Copies the floats' raw bytes in host byte order, four per value. The memcpy is skipped for an
// empty vector, so nothing is copied from its data pointer. Example: {1.0f, 2.0f} gives an 8-byte
// string.
std::string floatBytes(const std::vector<float>& values) {
  std::string bytes(values.size() * 4, '\0');
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Eight raw bytes of the value in host order, the size one I64 safetensors element takes.
std::string int64Bytes(std::int64_t value) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &value, 8);
  return bytes;
}

// Lays entries back to back in the data area. Each header member records its dtype, shape and the
// [start, end) byte range relative to the start of that area. Example: entries of 8 and 4 bytes
// get data_offsets [0,8] and [8,12].
std::string safetensors(const std::vector<SafetensorsEntry>& entries, const std::string& extraHeaderMembers) {
  std::string header = "{";
  std::string data;
  for (const auto& entry : entries) {
    // A comma is needed only once the opening brace has been followed by a member.
    if (header.size() > 1) header += ",";
    std::string shape;
    for (std::size_t i = 0; i < entry.shape.size(); ++i) {
      if (i > 0) shape += ",";
      shape += std::to_string(entry.shape[i]);
    }
    header += "\"" + entry.name + "\":{\"dtype\":\"" + entry.dtype + "\",\"shape\":[" + shape +
              "],\"data_offsets\":[" + std::to_string(data.size()) + "," +
              std::to_string(data.size() + entry.bytes.size()) + "]}";
    data += entry.bytes;
  }
  // Extra members join after the entries, with a separating comma only when at least one entry was
  // written, so an empty entry list still gives well-formed JSON.
  if (!extraHeaderMembers.empty()) header += (header.size() > 1 ? "," : "") + extraHeaderMembers;
  header += "}";
  // The file starts with the header's byte length as an 8-byte unsigned integer in host order,
  // followed by the header and then the data.
  const std::uint64_t length = header.size();
  std::string file(8, '\0');
  std::memcpy(file.data(), &length, 8);
  return file + header + data;
}

// Each layer gets a cache entry of 2 x seqLen x 16 x 64 floats, which equals seqLen * 2048, plus a
// one-element I64 offset. Example: layer 2 at flat index 1500 holds 2 * 1000 + 500 = 2500.
std::string voiceFile(int layers, std::int64_t seqLen, std::int64_t offset) {
  std::vector<SafetensorsEntry> entries;
  for (int layer = 0; layer < layers; ++layer) {
    std::vector<float> cache(static_cast<std::size_t>(seqLen * 2048));
    for (std::size_t i = 0; i < cache.size(); ++i) cache[i] = static_cast<float>(layer * 1000 + static_cast<int>(i % 1000));
    const std::string prefix = "transformer.layers." + std::to_string(layer) + ".self_attn/";
    entries.push_back({prefix + "cache", "F32", {2, 1, seqLen, 16, 64}, floatBytes(cache)});
    entries.push_back({prefix + "offset", "I64", {1}, int64Bytes(offset)});
  }
  return safetensors(entries);
}

// Writes the files a pack reads from constants_bin. These are a 32-float bos embedding of 0, 0.25,
// 0.5 and so on, an embedding table of embedRows rows of 1024 floats, the tokenizer, the optional
// bos_before_voice vector, and one safetensors file per voice name.
void writeConstants(const std::filesystem::path& root, const PackOptions& options) {
  const auto folder = root / "constants_bin";
  std::vector<float> bos(32);
  for (std::size_t i = 0; i < bos.size(); ++i) bos[i] = 0.25f * static_cast<float>(i);
  testsupport::writeFile(folder / "bos_emb.bin", floatBytes(bos));
  std::vector<float> table(static_cast<std::size_t>(options.embedRows) * 1024);
  // Integer division puts the row number into each element: index 2048 falls in row 2 and holds
  // 2.5.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i / 1024) + 0.5f;
  testsupport::writeFile(folder / "text_embed_table.bin", floatBytes(table));
  testsupport::writeFile(folder / "tokenizer.model", tokenizerModel());
  // Left out when bosBeforeVoice is false, so tests can reach the cloned-voice path without that
  // constant.
  if (options.bosBeforeVoice) testsupport::writeFile(folder / "bos_before_voice.bin", floatBytes(std::vector<float>(1024, 7.0f)));
  for (const auto& voice : options.voices) {
    testsupport::writeFile(folder / (voice + ".safetensors"),
                           voiceFile(options.voiceLayers, options.voiceSeqLen, options.voiceOffset));
  }
}

// A function-local static, so every double and test in the process shares one script. It is
// cleared only by assigning a fresh PackScript, as writeModelDoubles does.
PackScript& packScript() {
  static PackScript script;
  return script;
}

namespace {

// Layer count every double below is built for; the feature lists and both advance loops iterate
// over it.
constexpr int fixtureLayers = 6;

// Joined layout: a key plane then a value plane, each 512 rows of 16 x 64 = 1024 floats. Row r of
// the keys starts at flat index r * 1024, and the values start at 512 * 1024.
std::vector<std::int64_t> cacheShape() { return {2, 1, 512, 16, 64}; }

MLMultiArrayDataType outputType(bool float16) {
  return float16 ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
}

// Allocates an array of the given shape and type and sets each flat element i to value(i).
std::shared_ptr<MLMultiArray> filled(std::vector<std::int64_t> shape, MLMultiArrayDataType type,
                                     const std::function<float(std::int64_t)>& value) {
  auto array = MLMultiArray::make(std::move(shape), type);
  for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, value(i));
  return array;
}

// Cache and position outputs: the cache inputs come back (written in place), positions advance.
void advanceCaches(const platform::FunctionModelCall& call, std::int64_t rows,
                   std::map<std::string, MLFeatureValue>& outputs) {
  for (int layer = 0; layer < fixtureLayers; ++layer) {
    auto cache = call.input("cache" + std::to_string(layer));
    const auto position = static_cast<std::int64_t>(call.input("position" + std::to_string(layer))->value(0));
    // Rows are written straight into the input array's buffer read as float, so the cache output
    // below is the caller's own array, already updated.
    auto* keys = static_cast<float*>(cache->dataPointer());
    // Each new row's first key element gets position + row + 1, with writes stopping at row 512.
    // Example: position 4 with 2 rows sets elements 4096 and 5120 to 5 and 6, and the next
    // position is 6.
    for (std::int64_t row = 0; row < rows && position + row < 512; ++row) {
      keys[(position + row) * 1024] = static_cast<float>(position + row + 1);
    }
    // Output cache names use the odd indices 1, 3, ..., 11, one per layer.
    outputs.emplace("new_cache_" + std::to_string(2 * layer + 1) + "_out", MLFeatureValue(cache));
    auto next = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
    next->setValue(0, static_cast<double>(position + rows));
    outputs.emplace("var_pos_" + std::to_string(layer), MLFeatureValue(next));
  }
}

// Input descriptions matching the names advanceCaches reads: cache<l> plus a one-element
// position<l> per layer.
std::vector<platform::MLFeatureDescription> cacheInputs() {
  std::vector<platform::MLFeatureDescription> inputs;
  for (int layer = 0; layer < fixtureLayers; ++layer) {
    inputs.push_back(arrayFeature("cache" + std::to_string(layer), cacheShape()));
    inputs.push_back(arrayFeature("position" + std::to_string(layer), {1}));
  }
  return inputs;
}

// Output descriptions matching the names advanceCaches emits.
std::vector<platform::MLFeatureDescription> cacheOutputs() {
  std::vector<platform::MLFeatureDescription> outputs;
  for (int layer = 0; layer < fixtureLayers; ++layer) {
    outputs.push_back(arrayFeature("new_cache_" + std::to_string(2 * layer + 1) + "_out", cacheShape()));
    outputs.push_back(arrayFeature("var_pos_" + std::to_string(layer), {1}));
  }
  return outputs;
}

// Takes the description by value and returns the copy marked optional, so a call may leave that
// feature out.
platform::MLFeatureDescription optionalFeature(platform::MLFeatureDescription feature) {
  feature.isOptional = true;
  return feature;
}

// Split layout: one plane of 512 rows x 1024 floats, with keys and values kept in separate arrays.
std::vector<std::int64_t> splitShape() { return {1, 512, 16, 64}; }

std::vector<platform::MLFeatureDescription> aneCacheInputs() {
  std::vector<platform::MLFeatureDescription> inputs;
  for (int layer = 0; layer < fixtureLayers; ++layer) {
    inputs.push_back(arrayFeature("k_cache" + std::to_string(layer), splitShape()));
    inputs.push_back(arrayFeature("v_cache" + std::to_string(layer), splitShape()));
    inputs.push_back(arrayFeature("position" + std::to_string(layer), {1}));
  }
  return inputs;
}

std::vector<platform::MLFeatureDescription> aneCacheOutputs() {
  std::vector<platform::MLFeatureDescription> outputs;
  for (int layer = 0; layer < fixtureLayers; ++layer) {
    outputs.push_back(arrayFeature("new_k_cache" + std::to_string(layer), splitShape()));
    outputs.push_back(arrayFeature("new_v_cache" + std::to_string(layer), splitShape()));
    outputs.push_back(arrayFeature("new_position" + std::to_string(layer), {1}));
  }
  return outputs;
}

// Same row marking as advanceCaches, but applied to the key array only. The value array goes back
// unchanged, and the position goes out as new_position<l>.
void advanceSplitCaches(const platform::FunctionModelCall& call, std::int64_t rows,
                        std::map<std::string, MLFeatureValue>& outputs) {
  for (int layer = 0; layer < fixtureLayers; ++layer) {
    const std::string index = std::to_string(layer);
    auto keys = call.input("k_cache" + index);
    const auto position = static_cast<std::int64_t>(call.input("position" + index)->value(0));
    for (std::int64_t row = 0; row < rows && position + row < 512; ++row) {
      static_cast<float*>(keys->dataPointer())[(position + row) * 1024] = static_cast<float>(position + row + 1);
    }
    outputs.emplace("new_k_cache" + index, MLFeatureValue(keys));
    outputs.emplace("new_v_cache" + index, MLFeatureValue(call.input("v_cache" + index)));
    auto next = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
    next->setValue(0, static_cast<double>(position + rows));
    outputs.emplace("new_position" + index, MLFeatureValue(next));
  }
}

using CacheAdvance = void (*)(const platform::FunctionModelCall&, std::int64_t, std::map<std::string, MLFeatureValue>&);

// The conditioning prefill of either cache layout: counted, "valid_len" recorded when given,
// and the caches `advance`d by that many rows (one without it).
void writeCondPrefill(const std::filesystem::path& root, const std::string& bundleName,
                      std::vector<platform::MLFeatureDescription> inputs,
                      std::vector<platform::MLFeatureDescription> outputs, CacheAdvance advance) {
  inputs.push_back(arrayFeature("conditioning", {1, -1, 1024}));
  // valid_len is optional; a call without it advances the caches by one row.
  inputs.push_back(optionalFeature(arrayFeature("valid_len", {1})));
  testsupport::writeBundle(root, bundleName, std::move(inputs), std::move(outputs),
                           [advance](const platform::FunctionModelCall& call) {
                             auto& script = packScript();
                             ++script.condCalls;
                             std::int64_t rows = 1;
                             // Presence is tested on the raw feature map before valid_len is read.
                             // Example: valid_len 256 advances every layer by 256 and appends 256
                             // to validLens.
                             if (call.prediction.inputs.featureValue("valid_len")) {
                               rows = static_cast<std::int64_t>(call.input("valid_len")->value(0));
                               script.validLens.push_back(rows);
                             }
                             std::map<std::string, MLFeatureValue> outputs;
                             advance(call, rows, outputs);
                             return outputs;
                           });
}

// The scripted end-of-speech logit at a cache position, as the [1, 1, 1] every step answers.
MLFeatureValue eosLogitAt(std::int64_t position) {
  // The script is read when the model runs, not when the bundle is written, so a test can set
  // eosLogit after the doubles exist.
  const float logit = packScript().eosLogit(position);
  return MLFeatureValue(filled({1, 1, 1}, MLMultiArrayDataType::float32, [logit](std::int64_t) { return logit; }));
}

}  // namespace

// Resets the shared script first, clearing counters, recordings and any scripted eosLogit left by
// an earlier test, then writes the four gpu bundles.
void writeModelDoubles(const std::filesystem::path& root, bool float16Outputs) {
  packScript() = PackScript{};
  // Only the transformer, latent and audio outputs take this type; caches, positions and the logit
  // stay float32.
  const auto type = outputType(float16Outputs);

  writeCondPrefill(root, "cond_prefill.mlmodelc", cacheInputs(), cacheOutputs(), advanceCaches);

  auto stepInputs = cacheInputs();
  stepInputs.push_back(arrayFeature("sequence", {1, 1, 32}));
  stepInputs.push_back(arrayFeature("bos_emb", {32}));
  auto stepOutputs = cacheOutputs();
  stepOutputs.push_back(arrayFeature("var_transformer", {1, 1, 1024}, type));
  stepOutputs.push_back(arrayFeature("var_eos", {1, 1, 1}));
  testsupport::writeBundle(root, "flowlm_step.mlmodelc", stepInputs, stepOutputs,
                           [type](const platform::FunctionModelCall& call) {
                             auto& script = packScript();
                             ++script.flowlmCalls;
                             // Layer 0's position stands for the whole state; advanceCaches then
                             // moves every layer by one row.
                             const auto position = static_cast<std::int64_t>(call.input("position0")->value(0));
                             std::map<std::string, MLFeatureValue> outputs;
                             advanceCaches(call, 1, outputs);
                             outputs.emplace("var_transformer",
                                             MLFeatureValue(filled({1, 1, 1024}, type, [position](std::int64_t i) {
                                               // Every element equals the position except the last,
                                               // which adds 0.5. At position 4, element 0 is 4 and
                                               // element 1023 is 4.5.
                                               return static_cast<float>(position) + (i == 1023 ? 0.5f : 0.0f);
                                             })));
                             outputs.emplace("var_eos", eosLogitAt(position));
                             return outputs;
                           });

  testsupport::writeBundle(root, "flow_decoder_fused.mlmodelc",
                           {arrayFeature("transformer_out", {1, 1024}), arrayFeature("latent_init", {1, 32})},
                           {arrayFeature("latent_final", {1, 32}, type)},
                           [type](const platform::FunctionModelCall& call) {
                             auto& script = packScript();
                             ++script.flowCalls;
                             const auto transformer = call.input("transformer_out");
                             const auto noise = call.input("latent_init");
                             // Only the latest noise is kept; each call overwrites lastNoise with
                             // its 32 values.
                             script.lastNoise.assign(32, 0);
                             for (int i = 0; i < 32; ++i) script.lastNoise[static_cast<std::size_t>(i)] = static_cast<float>(noise->value(i));
                             const float base = static_cast<float>(transformer->value(0));
                             std::map<std::string, MLFeatureValue> outputs;
                             // latent_final[i] = transformer_out[0] + latent_init[i]. With
                             // transformer_out[0] = 4 and a noise of 0.2 at i, the latent there is
                             // 4.2. The by-reference capture holds because filled calls the lambda
                             // before returning.
                             outputs.emplace("latent_final", MLFeatureValue(filled({1, 32}, type, [&](std::int64_t i) {
                                               return base + static_cast<float>(noise->value(i));
                                             })));
                             return outputs;
                           });

  testsupport::writeBundle(
      root, "mimi_decoder.mlmodelc",
      {arrayFeature("latent", {1, 32}), arrayFeature("attn0_offset", {1}), arrayFeature("conv0_prev", {1, 4})},
      {arrayFeature("var_audio", {1, 1, 1920}, type), arrayFeature("var_offset_7", {1}),
       arrayFeature("conv0_prev", {1, 4})},
      [type](const platform::FunctionModelCall& call) {
        ++packScript().mimiCalls;
        // attn0_offset[0] serves as the frame counter, and var_offset_7 returns it plus one.
        // Feeding that output back as the next attn0_offset therefore numbers frames 0, 1, 2 and
        // so on.
        const float counter = static_cast<float>(call.input("attn0_offset")->value(0));
        const float latent0 = static_cast<float>(call.input("latent")->value(0));
        std::map<std::string, MLFeatureValue> outputs;
        outputs.emplace("var_audio", MLFeatureValue(filled({1, 1, 1920}, type, [&](std::int64_t i) {
                          // Sample 0 carries the frame counter; the rest follow the latent.
                          if (i == 0) return counter;
                          // The other samples are 0.001 * latent[0] plus a fixed small sine, so
                          // they change with the latent but not with the counter.
                          return 0.001f * latent0 + 0.1f * std::sin(0.05f * static_cast<float>(i));
                        })));
        outputs.emplace("var_offset_7",
                        MLFeatureValue(filled({1}, MLMultiArrayDataType::float32, [&](std::int64_t) { return counter + 1; })));
        // conv0_prev is echoed back unchanged as its own output.
        outputs.emplace("conv0_prev", MLFeatureValue(call.input("conv0_prev")));
        return outputs;
      });
}

// Writes the gpu doubles first, which also resets the script, then adds the ane prefill and step
// bundles in the split layout.
void writeAneModelDoubles(const std::filesystem::path& root) {
  writeModelDoubles(root);
  writeCondPrefill(root, "cond_prefill_ane.mlmodelc", aneCacheInputs(), aneCacheOutputs(), advanceSplitCaches);
  auto stepInputs = aneCacheInputs();
  stepInputs.push_back(arrayFeature("sequence", {1, 1, 32}));
  auto stepOutputs = aneCacheOutputs();
  // transformer_out is always float32 here, and every element is the position, with no 0.5 added
  // to the last one.
  stepOutputs.push_back(arrayFeature("transformer_out", {1, 1, 1024}));
  stepOutputs.push_back(arrayFeature("is_eos", {1, 1, 1}));
  testsupport::writeBundle(root, "flowlm_step_ane.mlmodelc", stepInputs, stepOutputs,
                           [](const platform::FunctionModelCall& call) {
                             auto& script = packScript();
                             ++script.flowlmCalls;
                             const auto position = static_cast<std::int64_t>(call.input("position0")->value(0));
                             std::map<std::string, MLFeatureValue> outputs;
                             advanceSplitCaches(call, 1, outputs);
                             outputs.emplace("transformer_out", MLFeatureValue(filled({1, 1, 1024}, MLMultiArrayDataType::float32,
                                                                                      [position](std::int64_t) {
                                                                                        return static_cast<float>(position);
                                                                                      })));
                             outputs.emplace("is_eos", eosLogitAt(position));
                             return outputs;
                           });
}

void writeStateModelDouble(const std::filesystem::path& root) {
  // The manifest's JSON strings below name these two registered functions. Unlike the bundle
  // prefill, this one always reads valid_len.
  platform::FunctionBackend::registerFunction("pockettts.fixture.prefill", [](const platform::FunctionModelCall& call) {
    auto& script = packScript();
    ++script.condCalls;
    script.validLens.push_back(static_cast<std::int64_t>(call.input("valid_len")->value(0)));
    // No outputs: the caches are declared as manifest states rather than as features.
    return std::map<std::string, MLFeatureValue>{};
  });
  platform::FunctionBackend::registerFunction("pockettts.fixture.generate", [](const platform::FunctionModelCall& call) {
    auto& script = packScript();
    ++script.flowlmCalls;
    const auto noise = call.input("latent_init");
    std::vector<float> drawn(32);
    // The 32 noise values are copied once, so the same values are both recorded in stateNoises and
    // added to the sequence.
    for (int i = 0; i < 32; ++i) drawn[static_cast<std::size_t>(i)] = static_cast<float>(noise->value(i));
    script.stateNoises.push_back(drawn);
    const auto sequence = call.input("sequence");
    std::map<std::string, MLFeatureValue> outputs;
    outputs.emplace("latent_final", MLFeatureValue(filled({1, 32}, MLMultiArrayDataType::float32, [&](std::int64_t i) {
                      return static_cast<float>(sequence->value(i)) + drawn[static_cast<std::size_t>(i)];
                    })));
    // The logit is scripted by the call's position input rather than by a per-layer counter.
    outputs.emplace("is_eos", eosLogitAt(static_cast<std::int64_t>(call.input("position")->value(0))));
    return outputs;
  });
  platform::ModelManifest manifest;
  manifest.backend = platform::FunctionBackend::backendName;
  // Six layers of separate half-precision k and v state buffers, each 512 rows of 16 x 64.
  for (int i = 0; i < 6; ++i) {
    manifest.states.push_back(arrayFeature("k_cache" + std::to_string(i), {1, 512, 16, 64}, MLMultiArrayDataType::float16));
    manifest.states.push_back(arrayFeature("v_cache" + std::to_string(i), {1, 512, 16, 64}, MLMultiArrayDataType::float16));
  }
  // Prefill takes a fixed window of 256 conditioning rows, together with valid_len and position.
  manifest.functions["prefill"] = {{arrayFeature("conditioning", {1, 256, 1024}), arrayFeature("valid_len", {1}),
                                    arrayFeature("position", {1})},
                                   {},
                                   R"({"function":"pockettts.fixture.prefill"})"};
  manifest.functions["generate"] = {{arrayFeature("sequence", {1, 1, 32}), arrayFeature("latent_init", {1, 32}),
                                     arrayFeature("position", {1})},
                                    {arrayFeature("latent_final", {1, 32}), arrayFeature("is_eos", {1, 1, 1})},
                                    R"({"function":"pockettts.fixture.generate"})"};
  manifest.write(root / "pocket_state.mlmodelc");
  // Adds a non-empty coremldata.bin inside the bundle folder the manifest was written to.
  testsupport::writeFile(root / "pocket_state.mlmodelc/coremldata.bin", "compiled model data");
}

// Integer division makes element i equal i / 1024 + audio[0]. With audio[0] = 0.5, element 2048
// (frame 2) is 2.5.
void writeEncoderDouble(const std::filesystem::path& folder, const std::string& name) {
  testsupport::writeBundle(folder, name, {arrayFeature("audio", {1, 1, 240000})},
                           {arrayFeature("conditioning", {1, 125, 1024})}, [](const platform::FunctionModelCall& call) {
                             const float first = static_cast<float>(call.input("audio")->value(0));
                             std::map<std::string, MLFeatureValue> outputs;
                             outputs.emplace("conditioning",
                                             MLFeatureValue(filled({1, 125, 1024}, MLMultiArrayDataType::float32,
                                                                   [first](std::int64_t i) {
                                                                     return static_cast<float>(i / 1024) + first;
                                                                   })));
                             return outputs;
                           });
}

// The initializer uses cache.path(), which works because cache is declared before store in
// CachedPack, so the temporary directory is constructed first.
CachedPack::CachedPack(CachedPackOptions options)
    : store(quenvox::pockettts::PocketTtsLanguage::english, cache.path(), quenvox::PocketTtsPrecision::fp16,
            options.placement) {
  // Files go into the English language root under this cache, so the store finds a complete pack
  // without downloading.
  const auto root = quenvox::pockettts::PocketTtsResourceDownloader::languageRoot(
      quenvox::pockettts::PocketTtsLanguage::english, cache.path());
  writeModelDoubles(root, options.float16Outputs);
  // Written after writeModelDoubles, whose script reset would otherwise come later.
  writeStateModelDouble(root);
  writeConstants(root, {.embedRows = 400, .bosBeforeVoice = options.bosBeforeVoice});
  // Loading comes last, once every model and constant file is in place.
  store.loadIfNeeded();
}

// cacheSeqLen 1 matches the 2048 floats per layer: one key row and one value row of 1024. The
// prompt is empty with length 0, so only the snapshot carries the voice.
quenvox::pockettts::PocketTtsVoiceData voiceAt(std::int64_t offset) {
  quenvox::pockettts::PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = 1;
  for (int i = 0; i < 6; ++i) snapshot.layers.push_back({std::vector<float>(2048, 0.1f), offset});
  return quenvox::pockettts::PocketTtsVoiceData{{}, 0, snapshot};
}

std::string pocketErrorText(const std::function<void()>& call) {
  return testsupport::expectError<quenvox::pockettts::PocketTTSError>(call, &quenvox::pockettts::PocketTTSError::text)
      .value_or("<none>");
}

}  // namespace pockettts_fixtures
