#pragma once

// Side files of the multilingual Chatterbox family for tests: safetensors files of any
// content, tables and voices in a small model geometry, and a small tokenizer description.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Quenvox/TTS/Chatterbox/ChatterboxConfig.hpp"

namespace chatterboxtest {

struct Tensor {
  std::string name;
  std::string dtype;
  std::vector<std::int64_t> shape;
  std::string bytes;
};

Tensor f32(std::string name, std::vector<std::int64_t> shape, const std::vector<float>& values);
Tensor f16(std::string name, std::vector<std::int64_t> shape, const std::vector<float>& values);
Tensor i32(std::string name, std::vector<std::int64_t> shape, const std::vector<std::int32_t>& values);
// `count` floats v(i) = offset + i / 1024 (exact in float32).
std::vector<float> ramp(std::size_t count, float offset);

// A whole safetensors file: the header as given (raw JSON), then the data.
std::string safetensorsWithHeader(const std::string& headerJson, const std::string& data);
// A well-formed file of the tensors, their data laid out one after another.
std::string safetensors(const std::vector<Tensor>& tensors);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// hiddenSize 8 and two layers of one 4-wide head; the vocabularies, windows and buckets real.
quenvox::ChatterboxConfig smallConfig();

// The four tables: text_emb row r column c = r + c / 16 (so a row names its token), the
// positional tables small ramps.
std::vector<Tensor> tablesTensors(const quenvox::ChatterboxConfig& config);
// A voice of `condRows` conditioning rows and `promptTokens` prompt tokens (ids 100, 101, ...),
// prompt frames of value frame + bin / 100.
std::vector<Tensor> voiceTensors(const quenvox::ChatterboxConfig& config, int condRows = 34, int promptTokens = 3);

// A tokenizer: "[UNK]" 1, the letters a to z as 10 to 35, "," 40, "." 41, merges "h e" -> "he"
// (50) and "he l" -> "hel" (51); added tokens "[SPACE]" 2 and "[xx]" for every supported
// language code xx (60 onwards, in sorted order), and "[fr]" 60 + index of "fr".
std::string tokenizerJson();

}  // namespace chatterboxtest
