// Any bytes as the Supertonic-3 side files: "tts.json", a voice style and "unicode_indexer.json"
// either decode to values within their checks or fail with the family's own error. A decoded
// indexer then encodes the first bytes as text.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3Config.hpp"
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3VoiceStyle.hpp"
#include "Quenvox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Error.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

using Kind = quenvox::Supertonic3Error::Kind;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto config = quenvox::Supertonic3Config::decode(bytes);
    check(config.ae.sampleRate > 0 && config.ae.baseChunkSize > 0 && config.latentChannels() > 0);
  } catch (const quenvox::Supertonic3Error& error) {
    check(error.kind() == Kind::configLoadFailed);
  }
  try {
    const auto style = quenvox::Supertonic3VoiceStyle::decode(bytes, "fuzz", "fuzz.json");
    check(style.ttlDims.size() == 3 && style.dpDims.size() == 3);
  } catch (const quenvox::Supertonic3Error& error) {
    check(error.kind() == Kind::voiceStyleLoadFailed || error.kind() == Kind::voiceStyleShapeMismatch);
  }
  try {
    const quenvox::Supertonic3UnicodeProcessor processor(quenvox::Supertonic3UnicodeProcessor::decodeIndexer(bytes));
    const auto encoded = processor.encode({std::string(bytes.substr(0, 200))}, {"en"});
    check(encoded.ids.size() == 1 && encoded.ids[0].size() == 128);
  } catch (const quenvox::Supertonic3Error& error) {
    check(error.kind() == Kind::unicodeIndexerLoadFailed);
  }
  return 0;
}
