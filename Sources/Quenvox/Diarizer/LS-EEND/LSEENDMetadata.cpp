/*
 * Reads, writes and checks the LS-EEND config record. One table of member pointers drives all
 * three operations. decode first converts every JSON key to camel case and then looks each field
 * up by name. encode writes chunkSize and frameDurationSeconds first, then the rest of the table.
 * validate bounds each count before checking the derived sizes. decode checks types but not
 * ranges, so callers run validate before the values size any allocation.
 */
#include "Quenvox/Diarizer/LS-EEND/LSEENDMetadata.hpp"

#include <array>
#include <cctype>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "Platform/Core/JSONReading.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDError.hpp"

namespace quenvox {
namespace {

using IntegerField = std::int64_t LSEENDMetadata::*;

// Pairs a camel-case key with the integer member it fills.
struct NamedInteger {
  const char* name;
  IntegerField field;
};

// The fifteen integer fields around frameDurationSeconds, in field order.
constexpr std::array<NamedInteger, 15> integerFields{{
    {"chunkSize", &LSEENDMetadata::chunkSize},
    {"maxSpeakers", &LSEENDMetadata::maxSpeakers},
    {"sampleRate", &LSEENDMetadata::sampleRate},
    {"maxNspks", &LSEENDMetadata::maxNspks},
    {"hopLength", &LSEENDMetadata::hopLength},
    {"winLength", &LSEENDMetadata::winLength},
    {"nMels", &LSEENDMetadata::nMels},
    {"contextSize", &LSEENDMetadata::contextSize},
    {"subsampling", &LSEENDMetadata::subsampling},
    {"convDelay", &LSEENDMetadata::convDelay},
    {"nUnits", &LSEENDMetadata::nUnits},
    {"nHeads", &LSEENDMetadata::nHeads},
    {"encNLayers", &LSEENDMetadata::encNLayers},
    {"decNLayers", &LSEENDMetadata::decNLayers},
    {"convKernelSize", &LSEENDMetadata::convKernelSize},
}};
// The float field, kept outside the integer table.
constexpr const char* frameDurationKey = "frameDurationSeconds";

// Elements of one tensor a model of this family may ask for (1 GiB of floats).
constexpr std::int64_t maxTensorElements = std::int64_t{1} << 28;
// Any single count: far beyond every real model, small enough that products stay exact.
constexpr std::int64_t maxCount = std::int64_t{1} << 20;

// Used only to name a wrong JSON type in error messages.
std::string typeName(const nlohmann::json& value) { return value.type_name(); }

}  // namespace

// An underscore is dropped and capitalises the next character. Leading underscores are kept,
// because nothing has been written yet: "_a_b" becomes "_aB". A trailing underscore simply
// vanishes: "a_" becomes "a".
std::string convertFromSnakeCase(std::string_view key) {
  std::string converted;
  bool capitalizeNext = false;
  for (const char c : key) {
    if (c == '_' && !converted.empty()) {
      capitalizeNext = true;
      continue;
    }
    converted.push_back(capitalizeNext ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    capitalizeNext = false;
  }
  return converted;
}

std::int64_t LSEENDMetadata::nFFT() const {
  if (winLength <= 0) return 0;
  // Doubles from 1 until the window is reached: winLength 400 gives 512, and 512 stays 512. The
  // 2^62 cap stops the shift before it overflows.
  std::int64_t size = 1;
  while (size < winLength && size < (std::int64_t{1} << 62)) size <<= 1;
  return size;
}

LSEENDMetadata LSEENDMetadata::decode(std::string_view json) {
  const auto document = platform::JSONReading::parse(json);
  // A top-level array or number is refused before any key lookup.
  if (!document.is_object()) throw platform::JSONError::typeMismatch("config", "an object", typeName(document));
  std::map<std::string, const nlohmann::json*> values;
  // emplace keeps the first of two keys that convert to the same name, in the order the object
  // yields them.
  for (const auto& [key, value] : document.items()) values.emplace(convertFromSnakeCase(key), &value);
  const auto required = [&](const char* key) -> const nlohmann::json& {
    const auto found = values.find(key);
    if (found == values.end()) throw platform::JSONError::keyNotFound(key);
    // An explicit null counts as a missing value, not as zero.
    if (found->second->is_null()) throw platform::JSONError::valueNotFound(key, "a number");
    return *found->second;
  };

  LSEENDMetadata metadata;
  for (const auto& [key, field] : integerFields) {
    const auto& value = required(key);
    // Only JSON integers pass, so 8.0 is refused; an unsigned value above the int64 maximum is
    // refused instead of wrapping.
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())) {
      throw platform::JSONError::typeMismatch(key, "a 64-bit integer", typeName(value));
    }
    metadata.*field = value.get<std::int64_t>();
  }
  const auto& duration = required(frameDurationKey);
  if (!duration.is_number()) throw platform::JSONError::typeMismatch(frameDurationKey, "a number", typeName(duration));
  // Any number passes, integers included, and it is narrowed through double to float.
  metadata.frameDurationSeconds = static_cast<float>(duration.get<double>());
  return metadata;
}

std::string LSEENDMetadata::encode() const {
  // nlohmann's objects sort their keys: the text is written by hand to keep the field order.
  std::string text = "{";
  // A comma goes before every pair except the first, because text holds only "{" until then.
  const auto add = [&](const char* key, const std::string& value) {
    if (text.size() > 1) text.push_back(',');
    text.push_back('"');
    text.append(key);
    text.append("\":");
    text.append(value);
  };
  add("chunkSize", std::to_string(chunkSize));
  add(frameDurationKey, nlohmann::json(frameDurationSeconds).dump());
  // Starts at 1 because chunkSize was already written, so frameDurationSeconds sits second, as in
  // the struct.
  for (std::size_t i = 1; i < integerFields.size(); ++i) {
    add(integerFields[i].name, std::to_string(this->*integerFields[i].field));
  }
  text.push_back('}');
  return text;
}

void LSEENDMetadata::validate() const {
  const auto refuse = [](const std::string& what) {
    throw LSEENDError::initializationFailed("Invalid LS-EEND metadata: " + what);
  };
  for (const auto& [key, field] : integerFields) {
    const std::int64_t value = this->*field;
    // Only convDelay may be 0 (cnnWindow then has no columns); every count is capped at 2^20.
    const std::int64_t lowest = field == &LSEENDMetadata::convDelay ? 0 : 1;
    if (value < lowest || value > maxCount) refuse(std::string(key) + " is " + std::to_string(value));
  }
  // NaN and infinities fail isfinite, and so does the frame duration check.
  if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0) {
    refuse("frameDurationSeconds is " + std::to_string(frameDurationSeconds));
  }
  // The front end's contexts: mel frames around a chunk, samples around an audio block.
  if (2 * contextSize - subsampling + 1 < 0) refuse("contextSize " + std::to_string(contextSize) + " with subsampling " + std::to_string(subsampling));
  // The hop may not exceed the FFT size: winLength 400 gives 512, so hopLength 600 is refused.
  if (nFFT() < hopLength) refuse("hopLength " + std::to_string(hopLength) + " beyond the FFT of " + std::to_string(nFFT()));
  // headDim uses integer division, so with both counts at least 1 it is 0 only when nUnits <
  // nHeads.
  if (headDim() < 1) refuse("nUnits " + std::to_string(nUnits) + " is smaller than nHeads " + std::to_string(nHeads));
  // Counted in double: products of counts up to 2^20 would overflow 64-bit integers.
  const auto product = [](std::initializer_list<std::int64_t> factors) {
    double result = 1;
    for (const auto factor : factors) result *= static_cast<double>(factor);
    return result;
  };
  const double head = static_cast<double>(headDim());
  // The largest tensor the state, features or probabilities would need: for example, encNLayers 4,
  // nHeads 4 and headDim 64 give 4*4*64*64 = 65,536 elements.
  const double largest = std::max({product({encNLayers, nHeads}) * head * head,
                                   product({decNLayers, maxNspks, nHeads}) * head * head, product({melFrames(), nMels}),
                                   product({encNLayers, convKernelSize, nUnits}), product({nUnits, 2, convDelay}),
                                   product({chunkSize, maxSpeakers})});
  // The limit is 2^28 = 268,435,456 elements.
  if (largest > static_cast<double>(maxTensorElements)) {
    refuse("tensors beyond " + std::to_string(maxTensorElements) + " elements");
  }
}

}  // namespace quenvox
