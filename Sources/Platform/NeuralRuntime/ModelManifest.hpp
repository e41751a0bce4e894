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

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLFeatureDescription.hpp"

namespace platform {

struct ModelManifest {
  static constexpr const char* fileName = "manifest.json";

  std::string backend;
  std::vector<MLFeatureDescription> inputs;
  std::vector<MLFeatureDescription> outputs;
  std::vector<MLFeatureDescription> states;  // array features only
  std::string optionsJSON = "{}";            // a JSON object the backend interprets
  // "metadata"."creatorDefined": string entries of the model's creator. Anything but an object
  // of strings there leaves it absent rather than refusing the bundle, as a model whose
  // metadata reads otherwise still runs.
  std::optional<std::map<std::string, std::string>> creatorDefinedMetadata;

  // Reads and checks the manifest of a bundle folder. Throws MLModelError: io when the file
  // cannot be read, invalidBundle when it is malformed (the text names the bundle and the fault).
  static ModelManifest read(const std::filesystem::path& bundle);
  static ModelManifest parse(const std::string& json, const std::string& origin);
  // Writes the manifest into the bundle folder, creating the folder. Throws MLModelError(io).
  void write(const std::filesystem::path& bundle) const;
  std::string toJSON() const;

  MLModelDescription description() const;
  bool operator==(const ModelManifest&) const = default;
};

}  // namespace platform
