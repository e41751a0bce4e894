// Any bytes as the NeuTTS side files: "tokenizer.json" either loads into a tokenizer that
// encodes any text, or fails with the tokenizer's error; a speaker sample either decodes to
// codes within the codebook or fails with the prompt's error.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Quenvox/TTS/NeuTts/NeuTtsError.hpp"
#include "Quenvox/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "Quenvox/TTS/NeuTts/Tokenizer/NeuTtsPrompt.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto tokenizer = quenvox::NeuTtsBpeTokenizer::fromJson(bytes);
    for (const auto id : tokenizer.encode(bytes.substr(0, 64))) check(id >= 0);
  } catch (const quenvox::NeuTtsTokenizerError&) {
  }
  try {
    const auto reference = quenvox::NeuTtsPrompt::SpeakerReference::decode(bytes);
    for (const auto code : reference.codes) check(code >= 0 && code < quenvox::NeuTtsConstants::codebookSize);
  } catch (const quenvox::NeuTtsPromptError& error) {
    check(error.kind() == quenvox::NeuTtsPromptError::Kind::malformedSpeakerReference);
  }
  return 0;
}
