#pragma once

// The manifest inside a compiled model bundle folder ("<name>.mlmodelc/manifest.json"): which
// backend computes the model, the features it takes and gives, its states, and the backend's
// own settings. Example:
//
//   {"backend": "function",
//    "inputs":  [{"name": "audio", "type": "multiArray", "dataType": "float32", "shape": [1, -1]}],
//    "outputs": [{"name": "energy", "type": "multiArray", "dataType": "float32", "shape": [1]}],
//    "states":  [],
//    "options": {"function": "test.energy"},
//    "metadata": {"creatorDefined": {"chunk_len": "6"}}}
//
// A multifunction bundle declares its states once and, under "functions", the inputs, outputs
// and options of each function by name; a configuration names the function to load, and every
// function of the bundle shares the one state:
//
//   {"backend": "function", "states": [...],
//    "functions": {"prefill": {"inputs": [...], "outputs": [...], "options": {...}}, ...}}

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLFeatureDescription.hpp"

namespace platform {

struct ModelManifest {
  static constexpr const char* fileName = "manifest.json";
  // The most bytes a manifest may hold. A manifest is a few KiB of feature lists (a
  // multifunction bundle with a thousand features stays near 100 KiB): 4 MiB is far above any
  // real one, yet keeps a hostile file, read on the main thread when a view asks whether a
  // model runs here, from taking memory or time without end.
  static constexpr std::uintmax_t maxBytes = std::uintmax_t{4} << 20;

  std::string backend;
  std::vector<MLFeatureDescription> inputs;
  std::vector<MLFeatureDescription> outputs;
  std::vector<MLFeatureDescription> states;  // array features only
  std::string optionsJSON = "{}";            // a JSON object the backend interprets
  // "metadata"."creatorDefined": string entries of the model's creator. Anything but an object
  // of strings there leaves it absent rather than refusing the bundle, as a model whose
  // metadata reads otherwise still runs.
  std::optional<std::map<std::string, std::string>> creatorDefinedMetadata;

  struct Function {
    std::vector<MLFeatureDescription> inputs;
    std::vector<MLFeatureDescription> outputs;
    std::string optionsJSON = "{}";
    bool operator==(const Function&) const = default;
  };
  std::map<std::string, Function> functions;  // multifunction bundles only

  // Reads and checks the manifest of a bundle folder. Throws MLModelError: io when the file
  // cannot be read ("cannot read the model manifest <path>: <reason>"), which is also the answer,
  // at once and before a byte is read, for a device, FIFO, socket or folder in its place and
  // for a file above maxBytes; invalidBundle when it is malformed (the text names the bundle
  // and the fault).
  static ModelManifest read(const std::filesystem::path& bundle);
  // The manifest as read() gives it, or nothing when the bundle folder holds none. A manifest
  // whose existence cannot be told (a loop of links, a folder that may not be searched) is one
  // that cannot be read: MLModelError io with the reason, never "none".
  static std::optional<ModelManifest> readIfPresent(const std::filesystem::path& bundle);
  static ModelManifest parse(const std::string& json, const std::string& origin);
  // Writes the manifest into the bundle folder, creating the folder. Throws MLModelError(io).
  void write(const std::filesystem::path& bundle) const;
  std::string toJSON() const;

  MLModelDescription description() const;
  // The manifest of one function: its inputs, outputs and options with the bundle's states.
  // Throws MLModelError(invalidBundle) when the bundle has no function of that name.
  ModelManifest selectingFunction(const std::string& name, const std::string& origin) const;
  bool operator==(const ModelManifest&) const = default;
};

}  // namespace platform
