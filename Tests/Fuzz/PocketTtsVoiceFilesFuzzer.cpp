// Any bytes as a PocketTTS preset voice (a safetensors file of attention caches) and as a
// saved cloned voice: each either refuses them with its own error or gives a voice whose
// sizes agree with what it claims.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenvox::pockettts;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto snapshot = PocketTtsConstantsLoader::voiceSnapshot(bytes, "fuzz");
    check(!snapshot.layers.empty() && snapshot.cacheSeqLen >= 0);
    for (const auto& layer : snapshot.layers) check(layer.cache.size() * 4 <= size);
  } catch (const PocketTtsConstantsLoader::LoadError&) {
  }
  try {
    const auto voice = PocketTtsVoiceCloner::voiceFromBytes(bytes, "fuzz");
    check(voice.promptLength >= 1 && voice.promptLength <= 125);
    check(voice.audioPrompt.size() == static_cast<std::size_t>(voice.promptLength) * 1024);
  } catch (const PocketTTSError&) {
  }
  return 0;
}
