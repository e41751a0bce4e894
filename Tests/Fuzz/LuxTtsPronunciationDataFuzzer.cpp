// Any bytes as LuxTTS's pronunciation data: the first half as the deflated lexicon, the rest
// as the auxiliary JSON (and the whole as an uncompressed lexicon text). Reading gives tables
// the converter can use on the same bytes as text, or fails with the family's tokenizer error.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "Quenvox/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Quenvox/TTS/LuxTts/G2p/LuxTtsLexicon.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsError.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::unordered_map<std::string, quenvox::LuxTtsRow> entries;
  quenvox::LuxTtsLexicon::parseLexiconText(bytes, entries);
  const std::string_view lexicon = bytes.substr(0, size / 2), aux = bytes.substr(size / 2);
  try {
    const quenvox::LuxTtsG2p g2p(quenvox::LuxTtsLexicon::parse(quenvox::LuxTtsLexicon::deflate(lexicon), aux));
    check(g2p.lexicon().tables().maxPhraseLength >= 1);
    g2p.phonemizeNormalized(lexicon.substr(0, 256));
  } catch (const quenvox::LuxTtsError& error) {
    check(error.kind() == quenvox::LuxTtsError::Kind::tokenizerFailed);
  }
  try {
    quenvox::LuxTtsLexicon::parse(lexicon, aux);
  } catch (const quenvox::LuxTtsError& error) {
    check(error.kind() == quenvox::LuxTtsError::Kind::tokenizerFailed);
  }
  return 0;
}
