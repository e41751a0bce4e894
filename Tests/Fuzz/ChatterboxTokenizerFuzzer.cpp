// Any bytes as the multilingual Chatterbox tokenizer description: loading either gives a
// tokenizer that encodes any text and validates against a table, or fails with the family's
// malformed-asset error, or the JSON error for text that is not JSON. The first bytes also
// serve as a text to encode and normalise.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/Core/JSONError.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto text = bytes.substr(0, 64);
  check(!quenvox::ChatterboxTokenizer::puncNorm(text).empty());
  try {
    const auto tokenizer = quenvox::ChatterboxTokenizer::fromJson(bytes);
    tokenizer.encode(text, "en");
    try {
      tokenizer.validate(2454);
      for (const auto id : tokenizer.encode(text, "fr")) check(id >= 0 && id < 2454);
    } catch (const quenvox::ChatterboxError& error) {
      check(error.kind() == quenvox::ChatterboxError::Kind::malformedAsset);
    }
  } catch (const quenvox::ChatterboxError& error) {
    check(error.kind() == quenvox::ChatterboxError::Kind::malformedAsset);
  } catch (const platform::JSONError&) {
  }
  return 0;
}
