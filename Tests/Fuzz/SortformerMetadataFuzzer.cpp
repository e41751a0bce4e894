// Any bytes as a streaming Sortformer bundle's manifest: reading ends with a manifest or the
// runtime's documented error, and the geometry in its creator-defined metadata is either absent
// or five integers whose texts were plain base-10 numbers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/Core/Error.hpp"
#include "Platform/NeuralRuntime/ModelManifest.hpp"
#include "Quenvox/Diarizer/Sortformer/SortformerModels.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The text names the number: an optional sign, digits, equal value.
bool namesNumber(const std::string& text, std::int64_t value) {
  std::string digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.erase(0, 1);
  if (digits.empty()) return false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoll(text[0] == '+' ? text.substr(1) : text) == value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  platform::ModelManifest manifest;
  try {
    manifest = platform::ModelManifest::parse(text, "fuzz");
  } catch (const platform::Error& error) {
    check(!error.localizedDescription().empty());
    return 0;
  }
  const auto description = manifest.description();
  const auto geometry = quenvox::SortformerModels::embeddedConfig(description);
  if (!geometry) return 0;
  const auto& metadata = *description.creatorDefinedMetadata;
  check(namesNumber(metadata.at("chunk_len"), geometry->chunkLen));
  check(namesNumber(metadata.at("chunk_left_context"), geometry->chunkLeftContext));
  check(namesNumber(metadata.at("chunk_right_context"), geometry->chunkRightContext));
  check(namesNumber(metadata.at("fifo_len"), geometry->fifoLen));
  check(namesNumber(metadata.at("spkcache_len"), geometry->spkcacheLen));
  // The manifest writes back what it read.
  check(platform::ModelManifest::parse(manifest.toJSON(), "again").creatorDefinedMetadata == manifest.creatorDefinedMetadata);
  return 0;
}
