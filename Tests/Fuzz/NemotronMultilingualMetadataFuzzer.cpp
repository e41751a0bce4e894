// Any bytes as a multilingual export's "metadata.json": reading ends with a configuration
// that can size the recogniser's arrays and fill its 32-bit inputs, or with one of the
// reader's documented errors; every language code finds a prompt id that fits 32 bits.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "Platform/Core/Error.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualStreamingConfig.hpp"

namespace {

using quenvox::NemotronMultilingualStreamingConfig;

void check(bool condition) {
  if (!condition) std::abort();
}

bool fits32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  NemotronMultilingualStreamingConfig config;
  try {
    config = NemotronMultilingualStreamingConfig::fromMetadataText(text);
  } catch (const platform::Error& error) {
    check(!error.localizedDescription().empty());
    return 0;
  }
  config.validate();  // what was read passes its own checks
  check(config.chunkSamples() > 0 && config.chunkSamples() <= 6000 * 160);
  check(config.preEncodeCache >= 0 && config.preEncodeCache < config.totalMelFrames);
  check(config.blankIdx >= 0 && config.blankIdx <= config.vocabSize);
  std::int64_t cacheElements = 1;
  for (const auto dimension : config.cacheChannelShape) cacheElements *= dimension;
  check(cacheElements > 0 && cacheElements <= (std::int64_t{1} << 27));
  check(fits32(config.defaultPromptId));
  for (const auto& [code, id] : config.promptDictionary) {
    check(fits32(id));
    check(code.empty() || config.promptId(code) == id);  // a code finds its own entry first
  }
  // Codes of every shape, including the bytes themselves.
  for (const std::string_view code : {std::string_view("en_US"), std::string_view("EN-us"), std::string_view("-"),
                                      std::string_view(""), text.substr(0, 16)}) {
    check(fits32(config.promptId(code)));
  }
  return 0;
}
