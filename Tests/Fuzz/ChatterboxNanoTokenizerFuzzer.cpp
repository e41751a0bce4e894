// Any bytes as the Nano tokenizer's three files (split at the first two NUL bytes): loading
// either gives a tokenizer that encodes any text, or fails with the family's malformed-asset
// error, or the JSON error for text that is not JSON. The first bytes also serve as a text to
// encode and normalise.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/Core/JSONError.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto text = bytes.substr(0, 64);
  check(!quenvox::ChatterboxNanoTokenizer::puncNorm(text).empty());
  const auto first = bytes.find('\0');
  const auto second = first == std::string_view::npos ? first : bytes.find('\0', first + 1);
  const auto vocab = bytes.substr(0, first);
  const auto merges = first == std::string_view::npos ? std::string_view() : bytes.substr(first + 1, second - first - 1);
  const auto added = second == std::string_view::npos ? std::string_view("{}") : bytes.substr(second + 1);
  try {
    const auto tokenizer = quenvox::ChatterboxNanoTokenizer::fromContents(vocab, merges, added);
    tokenizer.encode(text);
    try {
      tokenizer.validate(64);
      for (const auto id : tokenizer.encode(text)) check(id >= 0 && id < 64);
    } catch (const quenvox::ChatterboxError& error) {
      check(error.kind() == quenvox::ChatterboxError::Kind::malformedAsset);
    }
  } catch (const quenvox::ChatterboxError& error) {
    check(error.kind() == quenvox::ChatterboxError::Kind::malformedAsset);
  } catch (const platform::JSONError&) {
  }
  return 0;
}
