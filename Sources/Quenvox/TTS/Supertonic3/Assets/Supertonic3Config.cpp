/*
 * Reads and writes the four integer settings of the Supertonic-3 configuration. decode parses the
 * text, reads each setting through readPositive with its own upper bound, and throws
 * configLoadFailed at the first bad key. encode writes the same keys with the same nesting, so
 * decoding an encoded config whose values lie within those bounds gives back an equal value.
 */
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3Config.hpp"

#include <nlohmann/json.hpp>

#include "Platform/Core/JSONReading.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Error.hpp"

namespace quenvox {

// Holds the member initialisers from the header, and is the config a store starts from.
const Supertonic3Config Supertonic3Config::defaults{};

namespace {

struct ConfigKey {
  const char* section;
  const char* key;
  int maximum;  // generous bounds: far beyond any real model, small enough to size nothing absurd
};

// Requires `section` to be an object holding `key` as a JSON integer in 1...maximum, and throws
// configLoadFailed with the dotted key name otherwise.
int readPositive(const nlohmann::json& root, const ConfigKey& key) {
  const auto section = root.find(key.section);
  if (section == root.end() || !section->is_object()) {
    throw Supertonic3Error::configLoadFailed(std::string("missing object \"") + key.section + "\"");
  }
  const auto value = section->find(key.key);
  if (value == section->end() || !value->is_number_integer()) {
    throw Supertonic3Error::configLoadFailed(std::string("\"") + key.section + "." + key.key + "\" must be an integer");
  }
  const auto number = value->get<std::int64_t>();
  // An unsigned value larger than int64 would come out of get<int64_t> as a wrong or negative
  // number. It is compared as unsigned first, so it is reported simply as out of range.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(key.maximum)) {
    throw Supertonic3Error::configLoadFailed(std::string("\"") + key.section + "." + key.key + "\" is out of range");
  }
  // Zero and negatives are refused here. For example, "latent_dim": 0 gives "ttl.latent_dim" = 0
  // is out of range 1...4096.
  if (number < 1 || number > key.maximum) {
    throw Supertonic3Error::configLoadFailed(std::string("\"") + key.section + "." + key.key + "\" = " +
                                             std::to_string(number) + " is out of range 1..." +
                                             std::to_string(key.maximum));
  }
  // The value now lies between 1 and an int maximum, so the narrowing keeps it whole.
  return static_cast<int>(number);
}

}  // namespace

Supertonic3Config Supertonic3Config::decode(std::string_view json) {
  const auto root = platform::JSONReading::parse(json, Supertonic3Error::configLoadFailed);
  if (!root.is_object()) throw Supertonic3Error::configLoadFailed("not a JSON object");
  Supertonic3Config config;
  // The keys are read in this order. The first failing key throws, and no partial config is
  // returned.
  config.ae.sampleRate = readPositive(root, {"ae", "sample_rate", 384000});
  config.ae.baseChunkSize = readPositive(root, {"ae", "base_chunk_size", 65536});
  config.ttl.chunkCompressFactor = readPositive(root, {"ttl", "chunk_compress_factor", 64});
  config.ttl.latentDim = readPositive(root, {"ttl", "latent_dim", 4096});
  return config;
}

std::string Supertonic3Config::encode() const {
  return nlohmann::json{{"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
                        {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}}
      .dump();
}

}  // namespace quenvox
