/*
 * Converts between a bundle's manifest.json and ModelManifest. parse checks the JSON tree member
 * by member through parseFeatures and parseFeature, throwing invalidBundle with the origin and the
 * fault. read and readIfPresent load the file under a size cap and turn file errors into io
 * errors. toJSON writes every list and the options back, so parse reads the same manifest again.
 * selectingFunction narrows a multifunction manifest to one function that shares the bundle's
 * states.
 */
#include "Platform/NeuralRuntime/ModelManifest.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"

namespace platform {

namespace {

// Wraps a file error as io, with the manifest path and the system's reason.
MLModelError readFailure(const std::filesystem::path& file, const FileError& failure) {
  return MLModelError(MLModelError::Code::io,
                      "cannot read the model manifest " + file.string() + ": " + failure.code().message());
}

using nlohmann::json;

[[noreturn]] void invalid(const std::string& origin, const std::string& fault) {
  throw MLModelError(MLModelError::Code::invalidBundle, "model manifest " + origin + ": " + fault);
}

// A text member that may be left out; any other JSON type is a fault of the manifest.
std::string textMember(const json& entry, const char* key, const char* fallback, const std::string& origin,
                       const std::string& subject) {
  // A missing key yields the fallback, but a present null is not a string and is rejected.
  const auto found = entry.find(key);
  if (found == entry.end()) return fallback;
  if (!found->is_string()) invalid(origin, subject + ": \"" + key + "\" must be a string");
  return found->get<std::string>();
}

// Requires a non-empty name, a type that defaults to "multiArray" and an optional flag that must
// be a boolean. Array features also need a dataType (default "float32") and a non-empty shape of
// integers from -1 up. Non-array features carry no constraint.
MLFeatureDescription parseFeature(const json& entry, const std::string& origin, const char* list) {
  const std::string where = std::string(list) + " entry";
  if (!entry.is_object()) invalid(origin, where + " is not an object");
  MLFeatureDescription feature;
  if (!entry.contains("name") || !entry["name"].is_string() || entry["name"].get<std::string>().empty()) {
    invalid(origin, where + " has no name");
  }
  feature.name = entry["name"].get<std::string>();
  const std::string subject = std::string(list) + " \"" + feature.name + "\"";
  const std::string typeName = textMember(entry, "type", "multiArray", origin, subject);
  const auto type = featureType(typeName);
  if (!type) invalid(origin, subject + " has unknown type \"" + typeName + "\"");
  feature.type = *type;
  if (entry.contains("optional")) {
    if (!entry["optional"].is_boolean()) invalid(origin, subject + ": \"optional\" must be true or false");
    feature.isOptional = entry["optional"].get<bool>();
  }
  if (feature.type == MLFeatureType::multiArray) {
    MLMultiArrayConstraint constraint;
    const std::string dataTypeName = textMember(entry, "dataType", "float32", origin, subject);
    const auto dataType = multiArrayDataType(dataTypeName);
    if (!dataType) invalid(origin, subject + " has unknown dataType \"" + dataTypeName + "\"");
    constraint.dataType = *dataType;
    if (!entry.contains("shape") || !entry["shape"].is_array() || entry["shape"].empty()) {
      invalid(origin, subject + " needs a non-empty shape");
    }
    for (const auto& dimension : entry["shape"]) {
      // A fraction such as 2.5, a string or -2 fails here. -1 passes, though parse later refuses
      // it for states.
      if (!dimension.is_number_integer() || dimension.get<std::int64_t>() < -1) {
        invalid(origin, subject + " has a shape dimension that is not an integer of -1 or more");
      }
      constraint.shape.push_back(dimension.get<std::int64_t>());
    }
    feature.multiArrayConstraint = std::move(constraint);
  }
  return feature;
}

// An absent list is empty rather than an error. Names must be unique within one list, but the same
// name may appear in both inputs and outputs, since each call keeps its own set.
std::vector<MLFeatureDescription> parseFeatures(const json& root, const char* key, const std::string& origin) {
  std::vector<MLFeatureDescription> features;
  if (!root.contains(key)) return features;
  if (!root[key].is_array()) invalid(origin, std::string("\"") + key + "\" must be a list");
  std::set<std::string> names;
  for (const auto& entry : root[key]) {
    auto feature = parseFeature(entry, origin, key);
    if (!names.insert(feature.name).second) invalid(origin, std::string(key) + " name \"" + feature.name + "\" appears twice");
    features.push_back(std::move(feature));
  }
  return features;
}

// Leaves out "optional" when it is false, and writes dataType and shape only for features that
// have an array constraint.
json featureJSON(const MLFeatureDescription& feature) {
  json entry = {{"name", feature.name}, {"type", std::string(name(feature.type))}};
  if (feature.isOptional) entry["optional"] = true;
  if (feature.multiArrayConstraint) {
    entry["dataType"] = std::string(name(feature.multiArrayConstraint->dataType));
    entry["shape"] = feature.multiArrayConstraint->shape;
  }
  return entry;
}

// On a repeated name, emplace keeps the first entry, though parseFeatures already refuses repeats.
std::map<std::string, MLFeatureDescription> byName(const std::vector<MLFeatureDescription>& features) {
  std::map<std::string, MLFeatureDescription> map;
  for (const auto& feature : features) map.emplace(feature.name, feature);
  return map;
}

// An empty creatorDefined object yields an empty map, not nullopt.
std::optional<std::map<std::string, std::string>> creatorDefined(const json& root) {
  const auto metadata = root.find("metadata");
  if (metadata == root.end() || !metadata->is_object()) return std::nullopt;
  const auto entries = metadata->find("creatorDefined");
  if (entries == metadata->end() || !entries->is_object()) return std::nullopt;
  std::map<std::string, std::string> strings;
  for (const auto& [key, value] : entries->items()) {
    if (!value.is_string()) return std::nullopt;
    strings.emplace(key, value.get<std::string>());
  }
  return strings;
}

}  // namespace

ModelManifest ModelManifest::parse(const std::string& text, const std::string& origin) {
  json root;
  try {
    // JSON syntax errors come back as invalidBundle, carrying the parser's description.
    root = JSONReading::parse(text);
  } catch (const JSONError& error) {
    invalid(origin, "is not valid JSON (" + error.localizedDescription() + ")");
  }
  if (!root.is_object()) invalid(origin, "is not a JSON object");
  ModelManifest manifest;
  if (!root.contains("backend") || !root["backend"].is_string() || root["backend"].get<std::string>().empty()) {
    invalid(origin, "names no backend");
  }
  manifest.backend = root["backend"].get<std::string>();
  manifest.inputs = parseFeatures(root, "inputs", origin);
  manifest.outputs = parseFeatures(root, "outputs", origin);
  manifest.states = parseFeatures(root, "states", origin);
  // Each state must be an array feature, which guarantees the multiArrayConstraint dereference
  // below. Its shape must also be fixed, so [1, -1] is refused.
  for (const auto& state : manifest.states) {
    if (state.type != MLFeatureType::multiArray) invalid(origin, "state \"" + state.name + "\" must be a multiArray");
    for (auto dimension : state.multiArrayConstraint->shape) {
      if (dimension < 0) invalid(origin, "state \"" + state.name + "\" needs a fixed shape");
    }
  }
  if (root.contains("options")) {
    if (!root["options"].is_object()) invalid(origin, "\"options\" must be an object");
    // Kept as compact text for the backend to interpret. An absent member leaves the "{}" default.
    manifest.optionsJSON = root["options"].dump();
  }
  manifest.creatorDefinedMetadata = creatorDefined(root);
  if (root.contains("functions")) {
    if (!root["functions"].is_object()) invalid(origin, "\"functions\" must be an object");
    // Function entries hold inputs, outputs and options but no states; a function with no lists
    // gets empty ones.
    for (const auto& [name, entry] : root["functions"].items()) {
      if (!entry.is_object()) invalid(origin, "function \"" + name + "\" must be an object");
      Function function;
      function.inputs = parseFeatures(entry, "inputs", origin);
      function.outputs = parseFeatures(entry, "outputs", origin);
      if (entry.contains("options")) {
        if (!entry["options"].is_object()) invalid(origin, "options of function \"" + name + "\" must be an object");
        function.optionsJSON = entry["options"].dump();
      }
      manifest.functions.emplace(name, std::move(function));
    }
  }
  return manifest;
}

ModelManifest ModelManifest::read(const std::filesystem::path& bundle) {
  // The size cap applies before any parsing, and the full path becomes the origin in error texts.
  const auto file = bundle / fileName;
  std::string text;
  try {
    text = FileContents::readOrThrow(file, maxBytes);
  } catch (const FileError& failure) {
    throw readFailure(file, failure);
  }
  return parse(text, file.string());
}

std::optional<ModelManifest> ModelManifest::readIfPresent(const std::filesystem::path& bundle) {
  const auto file = bundle / fileName;
  try {
    // The existence check and the read are separate steps, so a file removed in between surfaces
    // as read()'s io error.
    if (!FileSystem::existsFollowingLinks(file)) return std::nullopt;
  } catch (const FileError& failure) {
    throw readFailure(file, failure);
  }
  return read(bundle);
}

std::string ModelManifest::toJSON() const {
  nlohmann::json root = {{"backend", backend}};
  for (const auto& [key, list] : {std::pair{"inputs", &inputs}, std::pair{"outputs", &outputs}, std::pair{"states", &states}}) {
    root[key] = nlohmann::json::array();
    for (const auto& feature : *list) root[key].push_back(featureJSON(feature));
  }
  // Empty options text is written as an empty object. Inputs, outputs and states appear even when
  // empty.
  root["options"] = nlohmann::json::parse(optionsJSON.empty() ? "{}" : optionsJSON);
  if (creatorDefinedMetadata) root["metadata"] = {{"creatorDefined", *creatorDefinedMetadata}};

  // functions is written only when it is non-empty, and parse reads its absence back as an empty
  // map, so a single-function manifest round-trips unchanged.
  if (!functions.empty()) {
    root["functions"] = nlohmann::json::object();
    for (const auto& [name, function] : functions) {
      auto& entry = root["functions"][name];
      entry["inputs"] = nlohmann::json::array();
      for (const auto& feature : function.inputs) entry["inputs"].push_back(featureJSON(feature));
      entry["outputs"] = nlohmann::json::array();
      for (const auto& feature : function.outputs) entry["outputs"].push_back(featureJSON(feature));
      entry["options"] = nlohmann::json::parse(function.optionsJSON.empty() ? "{}" : function.optionsJSON);
    }
  }
  return root.dump(2);
}

void ModelManifest::write(const std::filesystem::path& bundle) const {
  const std::string text = toJSON();
  std::error_code error;
  // A failed create_directories is not reported at once. Its error is checked together with the
  // stream state after writing, so either failure throws the same io error.
  std::filesystem::create_directories(bundle, error);
  std::ofstream out(bundle / fileName, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (error || !out) throw MLModelError(MLModelError::Code::io, "cannot write the model manifest into " + bundle.string());
}

// Feature lists become maps keyed by name; functions are not part of the description.
MLModelDescription ModelManifest::description() const {
  return MLModelDescription{byName(inputs), byName(outputs), byName(states), creatorDefinedMetadata};
}

// States and creator metadata come from the whole bundle. The result has no functions of its own,
// so selecting a function again on it throws.
ModelManifest ModelManifest::selectingFunction(const std::string& name, const std::string& origin) const {
  const auto function = functions.find(name);
  if (function == functions.end()) invalid(origin, "has no function \"" + name + "\"");
  ModelManifest selected;
  selected.backend = backend;
  selected.inputs = function->second.inputs;
  selected.outputs = function->second.outputs;
  selected.states = states;
  selected.optionsJSON = function->second.optionsJSON;
  selected.creatorDefinedMetadata = creatorDefinedMetadata;
  return selected;
}

}  // namespace platform
