/*
 * Builds test assets in memory: typed tensors from raw host-order value bytes, complete
 * safetensors files with their length-prefixed JSON header, deterministic embedding tables and
 * voice tensors for a small model geometry, and a tokenizer description in JSON. The tensor
 * helpers feed safetensors, whose output writeFile can place on disk with its directories. Every
 * value is computed from indices, so tests can predict exactly what a model reads.
 */
#include "ChatterboxFixtures.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxConstants.hpp"

namespace chatterboxtest {

namespace {

// Copies the values' in-memory bytes, so multi-byte values keep the host byte order.
template <class T>
std::string rawBytes(const std::vector<T>& values) {
  std::string bytes(values.size() * sizeof(T), '\0');
  // An empty vector may have no buffer, so the copy is skipped and the result is an empty string.
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

}  // namespace

Tensor f32(std::string name, std::vector<std::int64_t> shape, const std::vector<float>& values) {
  return {std::move(name), "F32", std::move(shape), rawBytes(values)};
}

Tensor f16(std::string name, std::vector<std::int64_t> shape, const std::vector<float>& values) {
  std::vector<std::uint16_t> halves(values.size());
  // Values are converted to half-precision bit patterns first; the tensor holds two bytes per
  // value.
  platform::Float16::fromFloats(values.data(), halves.data(), values.size());
  return {std::move(name), "F16", std::move(shape), rawBytes(halves)};
}

Tensor i32(std::string name, std::vector<std::int64_t> shape, const std::vector<std::int32_t>& values) {
  return {std::move(name), "I32", std::move(shape), rawBytes(values)};
}

std::vector<float> ramp(std::size_t count, float offset) {
  std::vector<float> values(count);
  // The index wraps every 4096, so values stay in offset up to offset + 4095 / 1024.
  for (std::size_t i = 0; i < count; ++i) values[i] = offset + static_cast<float>(i % 4096) / 1024.0f;
  return values;
}

std::string safetensorsWithHeader(const std::string& headerJson, const std::string& data) {
  std::string file(8, '\0');
  std::uint64_t length = headerJson.size();
  // The header length is written as eight little-endian bytes whatever the host order: a 300-byte
  // header gives 0x2C, 0x01, then six zeros.
  for (int i = 0; i < 8; ++i) file[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return file + headerJson + data;
}

std::string safetensors(const std::vector<Tensor>& tensors) {
  nlohmann::json header = nlohmann::json::object();
  // A metadata entry sits in the header beside the tensor entries.
  header["__metadata__"] = {{"format", "pt"}};
  std::string data;
  for (const auto& tensor : tensors) {
    // data_offsets are the begin and end within the data section, so each tensor starts where the
    // previous one ended: two 16-byte tensors get [0, 16] and [16, 32].
    header[tensor.name] = {{"dtype", tensor.dtype},
                           {"shape", tensor.shape},
                           {"data_offsets", {data.size(), data.size() + tensor.bytes.size()}}};
    data += tensor.bytes;
  }
  return safetensorsWithHeader(header.dump(), data);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, so it is closed and flushed at the end of this statement.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Fields not named keep the defaults of ChatterboxConfig.
quenvox::ChatterboxConfig smallConfig() { return {.hiddenSize = 8, .layerCount = 2, .kvHeads = 1, .headDim = 4}; }

std::vector<Tensor> tablesTensors(const quenvox::ChatterboxConfig& config) {
  const auto width = config.hiddenSize;
  const auto table = [&](std::string name, int rows, float scale) {
    std::vector<float> values(static_cast<std::size_t>(rows) * static_cast<std::size_t>(width));
    for (int r = 0; r < rows; ++r) {
      // Row r holds r + c / 16, so the integer part of any value names its row.
      for (int c = 0; c < width; ++c) values[static_cast<std::size_t>(r * width + c)] = scale * (r + c / 16.0f);
    }
    return f32(std::move(name), {rows, width}, values);
  };
  // Row counts come from the config: the text and output vocabularies, the prefill window and the
  // maximum context.
  return {table("text_emb", config.textVocabSize, 1.0f), table("speech_emb", config.outputVocabSize, 1.0f),
          table("text_pos_emb", config.prefillLength, 1.0f / 1024), table("speech_pos_emb", config.maxContext, 1.0f / 1024)};
}

std::vector<Tensor> voiceTensors(const quenvox::ChatterboxConfig& config, int condRows, int promptTokens) {
  std::vector<std::int32_t> tokens;
  for (int i = 0; i < promptTokens; ++i) tokens.push_back(100 + i);
  std::vector<float> frames;
  // Two mel frames per prompt token, each channel offset by bin / 100.
  for (int frame = 0; frame < 2 * promptTokens; ++frame) {
    for (int bin = 0; bin < config.melChannels; ++bin) frames.push_back(static_cast<float>(frame) + bin / 100.0f);
  }
  // Each tensor has a leading dimension of 1.
  return {f32("t3_cond_emb", {1, condRows, config.hiddenSize},
              ramp(static_cast<std::size_t>(condRows) * static_cast<std::size_t>(config.hiddenSize), -1.0f)),
          f32("prompt_feat", {1, 2 * promptTokens, config.melChannels}, frames),
          i32("prompt_token", {1, promptTokens}, tokens),
          f32("embedding", {1, config.speakerEmbeddingSize},
              ramp(static_cast<std::size_t>(config.speakerEmbeddingSize), 0.5f))};
}

std::string tokenizerJson() {
  nlohmann::json vocab = nlohmann::json::object();
  vocab["[UNK]"] = 1;
  vocab["[SPACE]"] = 2;
  for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = 10 + (c - 'a');
  vocab[","] = 40;
  vocab["."] = 41;
  vocab["he"] = 50;
  vocab["hel"] = 51;
  nlohmann::json added = nlohmann::json::array();
  added.push_back({{"content", "[SPACE]"}, {"id", 2}, {"special", true}});
  int id = 60;
  // Ids follow the iteration order of supportedLanguages, each code getting both a vocabulary
  // entry and an added-token entry.
  for (const auto& code : quenvox::ChatterboxConstants::supportedLanguages()) {
    vocab["[" + code + "]"] = id;
    added.push_back({{"content", "[" + code + "]"}, {"id", id++}});
  }
  // The two merges use both forms, a space-separated string and a two-element array.
  return nlohmann::json{{"version", "1.0"},
                        {"model", {{"type", "BPE"}, {"vocab", vocab}}},
                        {"added_tokens", added},
                        {"merges", {"h e", nlohmann::json::array({"he", "l"})}}}
      .dump();
}

}  // namespace chatterboxtest
