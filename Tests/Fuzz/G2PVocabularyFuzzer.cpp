// Any bytes as the English grapheme-to-phoneme vocabulary file: reading either gives one
// character per grapheme key or fails with a documented error.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/Core/JSONError.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/G2P/G2PModel.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  try {
    const auto vocabulary = quenvox::G2PModel::parseVocabulary(json);
    for (const auto& [grapheme, id] : vocabulary.graphemeToId) {
      check(platform::UnicodeText::characterCount(grapheme) == 1);
    }
  } catch (const quenvox::G2PModel::G2PModelError& error) {
    check(error.kind() == quenvox::G2PModel::G2PModelError::Kind::vocabLoadFailed);
  } catch (const platform::JSONError&) {
  }
  return 0;
}
