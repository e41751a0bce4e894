/*
 * Decodes a preset voice-style JSON file into two flattened float tensors with their dims. load
 * reads the file under a size cap and hands the bytes to decode, which parses them, reads the
 * "style_ttl" and "style_dp" objects through readComponent, and only then checks each component's
 * dims against the expected shapes. Parse and structure failures become voiceStyleLoadFailed with
 * a "decode: " prefix; shape mismatches are thrown outside that wrapping, unprefixed.
 */
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3VoiceStyle.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Error.hpp"

namespace quenvox {

namespace {

namespace c = Supertonic3Constants;

struct Component {
  std::vector<float> values;
  std::vector<std::int64_t> dims;
};

// Any failure here is a decoding failure, reported as std::runtime_error with its reason.
Component readComponent(const nlohmann::json& root, const char* key) {
  const auto found = root.find(key);
  if (found == root.end() || !found->is_object()) throw std::runtime_error(std::string("missing object \"") + key + "\"");
  const auto& object = *found;
  // All three keys must be present before any of them is read; "type" must then be a string, but
  // its value is not used further.
  for (const char* field : {"data", "dims", "type"}) {
    if (!object.contains(field)) throw std::runtime_error(std::string(key) + ": missing \"" + field + "\"");
  }
  if (!object["type"].is_string()) throw std::runtime_error(std::string(key) + ": \"type\" must be a string");
  Component component;
  const auto& dims = object["dims"];
  if (!dims.is_array()) throw std::runtime_error(std::string(key) + ": \"dims\" must be an array of integers");
  for (const auto& dim : dims) {
    // Unsigned values above INT64_MAX are rejected here because get<std::int64_t> would not keep
    // them intact.
    if (!dim.is_number_integer() || (dim.is_number_unsigned() && dim.get<std::uint64_t>() > INT64_MAX)) {
      throw std::runtime_error(std::string(key) + ": \"dims\" must be an array of integers");
    }
    component.dims.push_back(dim.get<std::int64_t>());
  }
  const auto& data = object["data"];
  // One error object is built up front and copied on each throw, at any nesting level.
  const auto notNested = std::runtime_error(std::string(key) + ": \"data\" must be an array of arrays of arrays of numbers");
  if (!data.is_array()) throw notNested;
  // Values are appended plane by plane, row by row, which gives the row-major order the struct
  // promises.
  for (const auto& plane : data) {
    if (!plane.is_array()) throw notNested;
    for (const auto& row : plane) {
      if (!row.is_array()) throw notNested;
      for (const auto& number : row) {
        if (!number.is_number()) throw notNested;
        const auto value = static_cast<float>(number.get<double>());
        // A double beyond float range becomes infinite in the cast (1e39, for one) and is rejected
        // rather than stored.
        if (!std::isfinite(value)) throw std::runtime_error(std::string(key) + ": a value is beyond the float range");
        component.values.push_back(value);
      }
    }
  }
  return component;
}

}  // namespace

Supertonic3VoiceStyle Supertonic3VoiceStyle::decode(std::string_view json, std::string name, const std::string& path) {
  Component ttl, dp;
  try {
    const auto root = platform::JSONReading::parse(json, [](const std::string& reason) { return std::runtime_error(reason); });
    if (!root.is_object()) throw std::runtime_error("not a JSON object");
    ttl = readComponent(root, "style_ttl");
    dp = readComponent(root, "style_dp");
  } catch (const std::exception& error) {
    throw Supertonic3Error::voiceStyleLoadFailed(path, std::string("decode: ") + error.what());
  }
  // Checked after the try, so a shape mismatch keeps its own error kind; style_ttl is checked
  // first, so it is the one reported when both differ.
  const std::vector<std::int64_t> ttlExpected{1, c::ttlStyleTokens, c::ttlStyleDim};
  const std::vector<std::int64_t> dpExpected{1, c::dpStyleTokens, c::dpStyleDim};
  if (ttl.dims != ttlExpected) throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttlExpected, ttl.dims);
  if (dp.dims != dpExpected) throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", dpExpected, dp.dims);
  return {std::move(name), std::move(ttl.values), std::move(ttl.dims), std::move(dp.values), std::move(dp.dims)};
}

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& from) {
  std::string bytes;
  try {
    bytes = platform::FileContents::readOrThrow(from, maxFileBytes);
  } catch (const std::exception& error) {
    throw Supertonic3Error::voiceStyleLoadFailed(from.string(), error.what());
  }
  // The style name is the file stem, so ".../voice_styles/M1.json" gives "M1".
  return decode(bytes, from.stem().string(), from.string());
}

}  // namespace quenvox
