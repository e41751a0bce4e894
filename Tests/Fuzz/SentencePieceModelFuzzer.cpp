// Any bytes as a SentencePiece model file: reading either refuses them with its own error or
// gives a tokenizer whose ids, for a few texts, all name pieces of the model.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Quenvox/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quenvox::pockettts::SentencePieceTokenizer;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const SentencePieceTokenizer tokenizer(bytes);
    for (const std::string_view text : {std::string_view("a b"), std::string_view("h\xC3\xA9 \xE2\x82\xAC <s>"),
                                        bytes.substr(0, 64)}) {
      for (const int id : tokenizer.encode(text))
        check(id >= 0 && static_cast<std::size_t>(id) < tokenizer.pieces().size());
    }
  } catch (const quenvox::pockettts::SentencePieceProto::ParseError&) {
  }
  return 0;
}
