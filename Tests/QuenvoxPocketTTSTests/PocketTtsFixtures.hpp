#pragma once

// Fixtures of the PocketTTS tests: a small tokenizer model, safetensors voice files, a
// language pack's constants folder, the model doubles of a 6-layer pack and a loaded pack in
// a cache.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLFeatureValue.hpp"
#include "Quenvox/PocketTtsModelPlacement.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace pockettts_fixtures {

// The hub repository the language packs are published under.
inline const std::string packRepository = "Quenworks/pocket-tts-coreml";

// A tokenizer model whose pieces are "▁" and single printable ASCII characters, so a text of
// n characters (spaces included) encodes to about n + 1 ids.
std::string tokenizerModel();

struct SafetensorsEntry {
  std::string name;
  std::string dtype;
  std::vector<std::int64_t> shape;
  std::string bytes;
};
// A safetensors file: header length, JSON header, data area, in entry order.
std::string safetensors(const std::vector<SafetensorsEntry>& entries, const std::string& extraHeaderMembers = "");

std::string floatBytes(const std::vector<float>& values);
std::string int64Bytes(std::int64_t value);

// A voice of `layers` layers with S = seqLen; cache value at flat index i of layer l is
// l * 1000 + i % 1000; every offset is `offset`.
std::string voiceFile(int layers, std::int64_t seqLen, std::int64_t offset);

struct PackOptions {
  int embedRows = 300;               // rows of the text embedding table; row r holds r + 0.5
  bool bosBeforeVoice = true;        // writes bos_before_voice.bin (1024 x 7.0)
  std::vector<std::string> voices = {"alba"};
  int voiceLayers = 6;
  std::int64_t voiceSeqLen = 4;
  std::int64_t voiceOffset = 4;
};
// Writes `<root>/constants_bin/...` for a pack.
void writeConstants(const std::filesystem::path& root, const PackOptions& options = {});

// What the model doubles record and are scripted with; shared by every double of a pack.
struct PackScript {
  // End-of-speech logit per flow-LM step (by the step's cache position); -10 when absent.
  std::function<float(std::int64_t position)> eosLogit = [](std::int64_t) { return -10.0f; };
  int condCalls = 0;
  int flowlmCalls = 0;
  int flowCalls = 0;
  int mimiCalls = 0;
  std::vector<std::int64_t> validLens;
  std::vector<float> lastNoise;
  std::vector<std::vector<float>> stateNoises;  // every noise the state double's generate saw
};
// The shared script the doubles below read (reset by writeModelDoubles).
PackScript& packScript();

// Writes the gpu doubles of a 6-layer pack into `root`: "cond_prefill.mlmodelc" (joined cache
// layout, writes row value 1 + position into the keys and advances positions by valid_len or
// 1), "flowlm_step.mlmodelc" (its transformer output carries the position, its logit comes
// from the script), "flow_decoder_fused.mlmodelc" (latent = transformer[0] + noise),
// "mimi_decoder.mlmodelc" (a frame counter in its state, given as sample 0; the other samples
// follow latent[0]).
// `float16Outputs` makes the transformer, latent and audio outputs half precision.
void writeModelDoubles(const std::filesystem::path& root, bool float16Outputs = false);
// The same doubles under the ane names with the split cache layout ("k_cache<i>", "v_cache<i>"
// in, "new_k_cache<i>", "new_v_cache<i>", "new_position<i>" out; no "bos_emb" input).
void writeAneModelDoubles(const std::filesystem::path& root);
// "pocket_state.mlmodelc" of a 6-layer pack with half-precision state buffers: prefill records
// its rows in validLens and counts condCalls; generate returns latent = sequence + noise,
// records the noise in stateNoises and counts flowlmCalls, with its logit from the script by
// the engine's position. Call after writeModelDoubles, which resets the script.
void writeStateModelDouble(const std::filesystem::path& root);
// A Mimi encoder double "<name>" in `folder`: conditioning [1, 125, 1024], frame f holding
// f + audio[0].
void writeEncoderDouble(const std::filesystem::path& folder, const std::string& name);

struct CachedPackOptions {
  quenvox::PocketTtsModelPlacement placement = quenvox::PocketTtsModelPlacement::gpu;
  bool float16Outputs = false;  // as writeModelDoubles
  bool bosBeforeVoice = true;   // as PackOptions
};
// A loaded English pack placed straight into a cache (no hub involved): the gpu and state
// doubles, the constants (400 embedding rows) and a fp16 store of the given placement.
struct CachedPack {
  testsupport::TemporaryDirectory cache;
  quenvox::pockettts::PocketTtsModelStore store;
  explicit CachedPack(CachedPackOptions options = {});
};

// A preset voice of six layers, one cache row of 0.1 each, the layers' position at `offset`.
quenvox::pockettts::PocketTtsVoiceData voiceAt(std::int64_t offset);

// The text of the PocketTTSError `call` throws; "<none>" when it throws none.
std::string pocketErrorText(const std::function<void()>& call);

}  // namespace pockettts_fixtures
